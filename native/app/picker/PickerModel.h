#pragma once

#include "app/picker/PickerState.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quavermint::picker {

// The source picker's choice and every rule that changes it, without any drawing: the owner's
// arguments seed it, the rows and the owner change it through the operations below, and each
// change goes out through the `on...` callbacks before the view is asked to refresh. The view
// (SourcePickerView) derives from it and supplies the refresh.
//
// Message thread only. Providers and callbacks may be left unset: an unset provider counts as
// "nothing there" (no inputs, access granted), an unset callback is skipped.
class PickerModel {
public:
    // --- filled by the input glue --------------------------------------------------------------
    std::function<std::vector<InputDevice>()> listInputs; // unset: no input section
    std::function<InputAccess()> inputAccess;             // unset: granted
    std::function<void(std::function<void(bool granted)>)> requestInputAccess; // answers on the message thread
    std::function<void()> openInputSettings;
    std::string appName = "Quavermint";        // who asks for microphone access
    std::string sharedWithLabel = "the plug-in"; // ends the footnote
    bool inputOptionsEnabled = false;          // offers "Remove speaker sound"
    std::function<void(bool)> onRemoveSpeakerSoundChanged;
    std::function<void(float)> onInputLevelChanged;

    // --- bound by the owner --------------------------------------------------------------------
    std::function<void(std::vector<ChosenApp>)> onAppsChanged;
    std::function<void(bool chooseMode)> onChooseModeChanged;
    std::function<void(bool on, std::string uid, std::string name)> onInputChanged;
    std::function<void(bool on)> onSystemChanged;
    std::function<void()> onDone;

    PickerModel();
    virtual ~PickerModel() = default;
    PickerModel(const PickerModel&) = delete;
    PickerModel& operator=(const PickerModel&) = delete;

    // Seeds the choice from the owner's arguments and the saved source selection (its echo flag
    // when inputOptionsEnabled, always its input gain), lists the inputs and refreshes. System audio
    // counts as on whenever the input is off.
    void seed(bool chooseMode, const std::vector<ChosenApp>& chosen, bool inputOn, const std::string& inputUid,
              bool systemOn);
    void setBlockedPids(std::vector<std::uint32_t> pids, std::string hostName);
    // A scanner result. Chosen applications take new display names from it (published once).
    // While a fader is held the list is kept and shown when the drag ends.
    void setApps(std::vector<AudioApp> apps);

    void setSystemOn(bool on);  // refused when it would leave nothing on
    void setChooseMode(bool choose);
    void setInputOn(bool on);   // off turns system audio back on
    void chooseInput(const InputDevice& device);
    void askForAccess();        // denied: open the settings; else ask

    // --- row actions ---------------------------------------------------------------------------
    void toggleSystem();
    void toggleInput();
    void setAppChosen(const std::string& bundleId, const std::string& name, bool chosen);
    void setAppGain(const std::string& bundleId, float gain); // reports, never refreshes
    void setFaderDragActive(bool active);
    void setInputLevel(float level);
    void toggleRemoveSpeakerSound();
    void toggleOtherApps();
    void toggleDeviceList();
    void toggleVirtualDevices();
    void pickDevice(const InputDevice& device); // a device row: closes the list, chooses it

    // One 20-Hz tick: every 40th re-lists the inputs and the access (postponed while a fader is
    // held) and refreshes when either changed.
    void tick();

    // Re-lists the inputs (empty without a provider).
    void refreshInputs();
    // Reads the access provider into lastAccess (the view does this at every rebuild).
    void noteAccess();
    InputAccess currentAccess() const;

    // The "System default" entry of the device list.
    InputDevice systemDefaultEntry() const;
    // The chosen device's name; "Default input" when it is not listed.
    std::string inputDisplayName() const;
    // The device of the input strip: the listed device with the chosen UID (empty UID: the
    // default device), or null.
    const InputDevice* currentInputDevice() const;

    const PickerState& state() const { return current; }

protected:
    enum class Refresh {
        now,    // summary, footnote and rows at once
        posted, // summary and footnote at once, rows from the message queue (a row's own click)
    };
    // The view shows the state again.
    virtual void refresh(Refresh how) = 0;

private:
    void publishSelection(Refresh how);
    void reportApps();

    PickerState current;
    bool listChangedDuringDrag = false;
    bool namesChangedDuringDrag = false;
    // Lets an access answer that arrives after the picker is gone do nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace quavermint::picker
