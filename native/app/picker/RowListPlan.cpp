/*
 * Turns a PickerState and the room available into a flat list of rows with fixed heights, plus the
 * cards behind them. planRows works from top to bottom, and the plan functions append to one
 * PageBuilder whose running y is the only layout position, so the order of calls is the order on
 * the page. The state is only read; what a click may do travels as flags and fold kinds in the row
 * specs.
 */
#include "app/picker/RowListPlan.h"

#include <algorithm>

namespace quavermint::picker {
namespace {

constexpr int kMinPageWidth = 104;
constexpr int kCardPadding = 10;
constexpr int kCardGap = 12;

// Places rows one below the other and closes section cards.
class PageBuilder {
public:
    explicit PageBuilder(int pageWidth) { plan.pageWidth = pageWidth; }

    int y() const { return top; }
    void skip(int pixels) { top += pixels; }
    void beginSection() { sectionTop = top; }

    // The inset narrows the row on both sides: on a page 500 wide, an inset of 6 gives x 6 and
    // width 488. The gap is added below the row and is not part of its bounds.
    void place(RowContent content, int height, int gapAfter = 0, int inset = 0) {
        plan.rows.push_back({std::move(content), Box{inset, top, plan.pageWidth - 2 * inset, height}});
        top += height + gapAfter;
    }

    // The card takes in the padding but not the gap after it. With system audio off, the strip
    // ends at 64, the card at 74, and the next section begins at 86.
    void closeSection() {
        top += kCardPadding;
        plan.cards.push_back(Box{0, sectionTop, plan.pageWidth, top - sectionTop});
        top += kCardGap;
    }

    // Moves the plan out, so this must be the builder's last call. The page is at least as tall as
    // the viewport, even with few rows.
    RowPlan finish(int viewportHeight) {
        plan.pageHeight = std::max(viewportHeight, top);
        return std::move(plan);
    }

    RowPlan plan;

private:
    // The first row starts at 4 and the first card at 0, so the system section needs no
    // beginSection; planInput makes the same 4 px offset with skip.
    int top = 4;
    int sectionTop = 0;
};

bool isBlocked(const AudioApp& app, const PickerState& state) {
    return app.pid != 0 && std::find(state.blockedPids.begin(), state.blockedPids.end(),
                                     static_cast<std::uint32_t>(app.pid)) != state.blockedPids.end();
}

const ChosenApp* findChosen(const std::vector<ChosenApp>& chosen, const std::string& key) {
    for (const auto& entry : chosen) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

// A locked row is planned as not chosen and at gain 1 even if the app is among chosenApps, because
// the "All apps" tab ignores that choice.
AppSpec appSpec(const AudioApp& app, const PickerState& state, bool locked) {
    AppSpec spec;
    spec.app = app;
    spec.locked = locked;
    spec.blockedNote = isBlocked(app, state) ? state.blockedHostName : std::string{};
    const ChosenApp* chosen = locked ? nullptr : findChosen(state.chosenApps, app.bundleId);
    spec.chosen = chosen != nullptr;
    spec.gain = chosen != nullptr ? chosen->gain : 1.0f;
    return spec;
}

void placeApp(PageBuilder& page, const AudioApp& app, const PickerState& state, bool locked) {
    page.place(appSpec(app, state, locked), 38, 0, 6);
}

GroupSpec openHeader(std::string title) {
    return GroupSpec{std::move(title), -1, false, true, Fold::none};
}

void planAllApps(PageBuilder& page, const std::vector<AudioApp>& apps, const PickerState& state, bool narrow) {
    std::vector<AudioApp> playing;
    std::copy_if(apps.begin(), apps.end(), std::back_inserter(playing), [](const AudioApp& app) { return app.playing; });
    if (!playing.empty()) {
        // A blocked app may be playing without being recorded, so one such row is enough to drop
        // "all recorded" from the header.
        const bool anyBlocked =
            std::any_of(playing.begin(), playing.end(), [&](const AudioApp& app) { return isBlocked(app, state); });
        page.place(openHeader(anyBlocked ? "Playing now" : "Playing now, all recorded"), 30);
        for (const auto& app : playing) {
            placeApp(page, app, state, true);
        }
    }
    const std::string note = state.blockedPids.empty()
                                 ? "Apps that start later are recorded too. Quavermint itself never is."
                                 : "Apps that start later are recorded too. Quavermint and your host never are.";
    page.place(NoteSpec{note, false}, narrow ? 46 : 32);
}

// Sorts each listed app into exactly one group. Playing is tested first, so a chosen app that
// plays shows under "Playing now" with its tick and moves to "Chosen, not playing" when it stops.
void planChosenApps(PageBuilder& page, const std::vector<AudioApp>& apps, const PickerState& state) {
    std::vector<AudioApp> playing, chosenIdle, others;
    for (const auto& app : apps) {
        if (app.playing) {
            playing.push_back(app);
        } else if (findChosen(state.chosenApps, app.bundleId) != nullptr) {
            chosenIdle.push_back(app);
        } else {
            others.push_back(app);
        }
    }
    // Chosen apps missing from the list still get a row; without it the user could not untick
    // them.
    for (auto& placeholder : placeholdersForMissing(state.chosenApps, apps)) {
        chosenIdle.push_back(std::move(placeholder));
    }
    if (!playing.empty()) {
        page.place(openHeader("Playing now"), 30);
        for (const auto& app : playing) {
            placeApp(page, app, state, false);
        }
    }
    if (!chosenIdle.empty()) {
        page.place(openHeader("Chosen, not playing"), 30);
        for (const auto& app : chosenIdle) {
            placeApp(page, app, state, false);
        }
    }
    if (!others.empty()) {
        // With no other group above it, "Other apps" is held open and cannot fold, otherwise the
        // tab could show nothing but a closed header.
        const bool alone = playing.empty() && chosenIdle.empty();
        const bool open = alone || state.otherAppsOpen;
        page.place(GroupSpec{"Other apps", static_cast<int>(others.size()), !alone, open, Fold::otherApps}, 30);
        if (open) {
            for (const auto& app : others) {
                placeApp(page, app, state, false);
            }
        }
    }
    // Tests the scanner's list, not the groups, so the note can stand below rows made from
    // placeholders.
    if (state.apps.empty()) {
        page.place(NoteSpec{"Looking for apps...", false}, 32);
    }
}

void planDeviceList(PageBuilder& page, const PickerState& state, const PlanContext& context) {
    const InputDevice* current = context.currentDevice;
    // The entry with an empty uid is the system default. While the input follows it, only that
    // entry is selected, and the device in use is not marked a second time.
    auto selected = [&](const InputDevice& device) {
        if (device.uid.empty()) {
            return state.inputFollowsDefault;
        }
        return !state.inputFollowsDefault && current != nullptr && device.uid == current->uid;
    };
    page.place(DeviceRowSpec{context.systemDefault, selected(context.systemDefault)}, 50);
    std::vector<InputDevice> virtualDevices;
    for (const auto& device : state.inputs) {
        const bool isCurrent = current != nullptr && device.uid == current->uid;
        // A virtual device in use stays in the main list, so folding the group cannot hide the
        // current device.
        if (device.isVirtual && !isCurrent) {
            virtualDevices.push_back(device);
        } else {
            page.place(DeviceRowSpec{device, selected(device)}, 50);
        }
    }
    if (!virtualDevices.empty()) {
        page.place(GroupSpec{"Virtual devices", static_cast<int>(virtualDevices.size()), true, state.virtualDevicesOpen,
                             Fold::virtualDevices},
                   30);
        if (state.virtualDevicesOpen) {
            for (const auto& device : virtualDevices) {
                page.place(DeviceRowSpec{device, selected(device)}, 50);
            }
        }
    }
    page.skip(6);
}

void planInput(PageBuilder& page, const PickerState& state, const PlanContext& context, bool narrow) {
    // Taken before the section's own offset, so it equals the top of the input card; showTab
    // scrolls by it.
    page.plan.inputSectionTop = page.y();
    page.beginSection();
    page.skip(4);
    const bool granted = state.lastAccess == InputAccess::granted;
    const bool on = state.inputOn;
    // Turning the input on needs a device, turning it off does not: if the last device is
    // unplugged while the input is on, the switch stays enabled.
    page.place(StripSpec{true, "Input", on ? "A microphone, interface or instrument" : "Off", on,
                         granted && (on || !state.inputs.empty()), true},
               60);
    // The cases are ordered: missing permission hides everything else, then an empty device list,
    // then the controls. With permission, devices and the input off, the strip stands alone.
    if (!granted) {
        page.place(PermissionSpec{state.lastAccess == InputAccess::denied, context.appName}, narrow ? 92 : 72, 4);
    } else if (state.inputs.empty()) {
        page.place(NoteSpec{"No inputs found. Plug in a microphone or an audio interface and it appears here.", false},
                   46);
    } else if (on) {
        std::optional<InputDevice> shown;
        if (state.inputFollowsDefault) {
            shown = context.systemDefault;
        } else if (context.currentDevice != nullptr) {
            shown = *context.currentDevice;
        }
        page.place(DevicePickerSpec{shown, state.deviceListOpen, true}, 54, 6);
        if (state.deviceListOpen) {
            planDeviceList(page, state, context);
        }
        // Tests the current device rather than the entry shown, because the picker may be
        // displaying "System default" instead of the device itself.
        if (context.currentDevice != nullptr && context.currentDevice->isBluetooth) {
            page.place(NoteSpec{"While its mic records, a Bluetooth headset switches to call quality (sound up to "
                                "about 8 kHz), for the mic and for everything it plays. For full quality, use the "
                                "computer's own microphone.",
                                true},
                       narrow ? 96 : 74, 4);
        }
        // Level and echo removal apply to a mixed input, so both rows go away when the input
        // records on its own.
        if (state.systemOn) {
            page.place(LevelSpec{state.inputLevel}, 40, 2);
        }
        if (state.systemOn && context.inputOptionsEnabled) {
            page.place(OptionSpec{"Remove speaker sound", "For when the input picks up your speakers",
                                  state.removeSpeakerSound},
                       52);
        }
    }
    page.closeSection();
}

} // namespace

RowPlan planRows(const PickerState& state, const PlanContext& context) {
    const bool narrow = context.pickerWidth < kNarrowPickerWidth;
    // The scroll bar's width is taken off whether or not the bar shows, so rows keep their width
    // when the page grows past the viewport. A viewport of 572 with an 8 px bar gives 560; the
    // floor is 104 - 4 = 100.
    PageBuilder page(std::max(context.viewportWidth - context.scrollBarThickness, kMinPageWidth) - 4);

    // The system switch is enabled only while the input is on, which stops the user from turning
    // off the last remaining source.
    page.place(StripSpec{false, "System audio", state.systemOn ? "What plays on this computer" : "Off", state.systemOn,
                         state.inputOn, context.hasInputs},
               60);
    if (state.systemOn) {
        page.place(SegmentedSpec{{"All apps", "Choose apps"}, state.chooseTab ? 1 : 0}, 40, 6);
        const std::vector<AudioApp> apps = deduplicateApps(state.apps);
        if (state.chooseTab) {
            planChosenApps(page, apps, state);
        } else {
            planAllApps(page, apps, state, narrow);
        }
    }
    page.closeSection();

    // Without the input glue inputSectionTop stays 0, which showTab treats as the top of the page.
    if (context.hasInputs) {
        planInput(page, state, context, narrow);
    }
    return page.finish(context.viewportHeight);
}

std::vector<AudioApp> deduplicateApps(const std::vector<AudioApp>& apps) {
    std::vector<AudioApp> kept;
    for (const auto& app : apps) {
        auto same = std::find_if(kept.begin(), kept.end(), [&](const AudioApp& k) { return k.bundleId == app.bundleId; });
        if (same == kept.end()) {
            kept.push_back(app);
        } else if (app.playing && !same->playing) {
            *same = app;
        }
    }
    return kept;
}

std::vector<AudioApp> placeholdersForMissing(const std::vector<ChosenApp>& chosen, const std::vector<AudioApp>& listed) {
    std::vector<AudioApp> placeholders;
    for (const auto& entry : chosen) {
        const bool present =
            std::any_of(listed.begin(), listed.end(), [&](const AudioApp& app) { return app.bundleId == entry.key; });
        if (!present) {
            AudioApp placeholder;
            placeholder.bundleId = entry.key;
            // An entry saved without a name shows its key, so the row is never left without a
            // label unless the key is empty too.
            placeholder.name = entry.name.empty() ? entry.key : entry.name;
            placeholders.push_back(std::move(placeholder));
        }
    }
    return placeholders;
}

} // namespace quavermint::picker
