#pragma once

#include "app/picker/InputDevice.h"
#include "app/picker/PickerState.h"
#include "platform/apps/AudioApp.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quavermint::picker {

// Which rows the picker's scrolling list holds for a state, in order, with their places on the
// page and the section cards behind them. The list is never patched: each change of state plans
// it again and the view builds every row afresh. Plain values, so the rules are tested without
// drawing anything.

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// The "System audio" and "Input" strips; a click on the switch toggles that side.
struct StripSpec {
    bool isInput = false;
    std::string title, subtitle;
    bool on = false, enabled = false, showSwitch = false;
};
// "All apps" / "Choose apps"; a click picks the mode.
struct SegmentedSpec {
    std::vector<std::string> items;
    int selected = 0;
};
// What a foldable group header's click flips.
enum class Fold { none, otherApps, virtualDevices };
struct GroupSpec {
    std::string title;
    int count = -1; // below 0: no count
    bool foldable = false, open = true;
    Fold fold = Fold::none;
};
// One application; locked rows (the "All apps" tab) only inform.
struct AppSpec {
    AudioApp app;
    bool chosen = false;
    float gain = 1.0f;
    std::string blockedNote; // the host's name when the process may not be chosen
    bool locked = false;
};
struct NoteSpec {
    std::string text;
    bool warning = false;
};
struct PermissionSpec {
    bool denied = false;
    std::string appName;
};
struct DevicePickerSpec {
    std::optional<InputDevice> device; // none: "Choose a device"
    bool open = false, enabled = true;
};
struct DeviceRowSpec {
    InputDevice device;
    bool selected = false;
};
struct LevelSpec {
    float level = 1.0f;
};
struct OptionSpec {
    std::string title, subtitle;
    bool ticked = false;
};

using RowContent = std::variant<StripSpec, SegmentedSpec, GroupSpec, AppSpec, NoteSpec, PermissionSpec, DevicePickerSpec,
                                DeviceRowSpec, LevelSpec, OptionSpec>;

struct PlannedRow {
    RowContent content;
    Box bounds; // on the page
};

struct RowPlan {
    std::vector<PlannedRow> rows;
    std::vector<Box> cards; // section backgrounds, in page coordinates
    int inputSectionTop = 0;
    int pageWidth = 0;
    int pageHeight = 0;
};

// The room the list has and what the picker knows beside its state.
struct PlanContext {
    int pickerWidth = 0;   // narrower than 520: taller cards and notes
    int viewportWidth = 0;
    int viewportHeight = 0;
    int scrollBarThickness = 0;
    bool hasInputs = false; // the input glue is attached (listInputs is set)
    std::string appName;    // for the permission card
    bool inputOptionsEnabled = false;
    const InputDevice* currentDevice = nullptr; // the listed device of the input strip
    InputDevice systemDefault;                  // the "System default" entry
};

RowPlan planRows(const PickerState& state, const PlanContext& context);

// The scanner's list with one entry per bundle id, at its first place; a later playing entry
// replaces a kept one that is not playing.
std::vector<AudioApp> deduplicateApps(const std::vector<AudioApp>& apps);
// Stand-ins for chosen applications the list does not hold: pid 0, not playing, no icon.
std::vector<AudioApp> placeholdersForMissing(const std::vector<ChosenApp>& chosen, const std::vector<AudioApp>& listed);

inline constexpr int kNarrowPickerWidth = 520;

} // namespace quavermint::picker
