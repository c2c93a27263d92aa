/*
 * Keeps the picker's whole choice in one PickerState, `current`, and moves it from one valid
 * combination to the next. A typical operation edits `current`, reports the change through its
 * callback and only then calls refresh, so the owner knows the new choice before the view shows
 * it. Operations started by a row's own click mostly ask for a posted refresh, the others for an
 * immediate one. A held fader is the exception to that path: setApps and tick hold back their
 * refresh until the drag has ended.
 */
#include "app/picker/PickerModel.h"

#include <algorithm>

namespace quavermint::picker {
namespace {

constexpr int kTicksPerDevicePoll = 40; // 2 s at 20 Hz

bool hasKey(const std::vector<ChosenApp>& apps, const std::string& key) {
    return std::any_of(apps.begin(), apps.end(), [&](const ChosenApp& app) { return app.key == key; });
}

} // namespace

PickerModel::PickerModel() = default;

// Reports nothing to the owner, who supplied these values. Choose mode without any chosen
// application falls back to all applications. With chooseMode false and two applications passed,
// chosenApps stays empty, but both are remembered and come back when setChooseMode(true) is
// called.
void PickerModel::seed(bool chooseMode, const std::vector<ChosenApp>& chosen, bool inputOn,
                       const std::string& inputUid, bool systemOn) {
    current.inputOn = inputOn;
    current.inputUid = inputUid;
    // An empty UID means following the system default, but only while the input is on. Seeded off
    // with an empty UID, the flag is false, and setInputOn(true) then looks for the device
    // currently marked as default.
    current.inputFollowsDefault = inputOn && inputUid.empty();
    const SourceSelection saved = loadSourceSelection();
    if (inputOptionsEnabled) {
        current.removeSpeakerSound = saved.aec;
    }
    current.inputLevel = saved.inputGain;
    // At least one source must stay on: seeded with both off, system audio is turned on.
    current.systemOn = !inputOn || systemOn;
    current.chooseMode = chooseMode && !chosen.empty();
    current.chooseTab = current.chooseMode;
    current.rememberedChosenApps = chosen;
    current.chosenApps = current.chooseMode ? chosen : std::vector<ChosenApp>{};
    current.otherAppsOpen = false;
    listChangedDuringDrag = false;
    namesChangedDuringDrag = false;
    refreshInputs();
    refresh(Refresh::now);
}

void PickerModel::setBlockedPids(std::vector<std::uint32_t> pids, std::string hostName) {
    current.blockedPids = std::move(pids);
    current.blockedHostName = std::move(hostName);
    refresh(Refresh::now);
}

// Chosen applications are matched to the scan by bundle id. An empty scanned name does not replace
// a known one, and a chosen application missing from the scan stays chosen.
void PickerModel::setApps(std::vector<AudioApp> apps) {
    current.apps = std::move(apps);
    bool renamed = false;
    for (auto& entry : current.chosenApps) {
        for (const auto& app : current.apps) {
            if (app.bundleId == entry.key && !app.name.empty() && app.name != entry.name) {
                entry.name = app.name;
                renamed = true;
            }
        }
    }
    // Refreshing now would replace the rows under the held fader. The rename flag accumulates,
    // because a second scan in the same drag finds the names already updated and would otherwise
    // hide that they still have to be published.
    if (current.faderDragActive) {
        listChangedDuringDrag = true;
        namesChangedDuringDrag = namesChangedDuringDrag || renamed;
        return;
    }
    if (renamed) {
        publishSelection(Refresh::now);
    } else {
        refresh(Refresh::now);
    }
}

void PickerModel::setSystemOn(bool on) {
    if (on == current.systemOn || (!on && !current.inputOn)) {
        return;
    }
    current.systemOn = on;
    if (onSystemChanged) {
        onSystemChanged(on);
    }
    refresh(Refresh::now);
}

// chooseTab follows the click, while chooseMode also needs at least one application. With nothing
// chosen or remembered, the tab opens but the owner hears nothing; ticking the first application
// in setAppChosen then switches the mode.
void PickerModel::setChooseMode(bool choose) {
    current.chooseTab = choose;
    if (choose) {
        if (current.chosenApps.empty()) {
            current.chosenApps = current.rememberedChosenApps;
        }
        current.chooseMode = !current.chosenApps.empty();
        if (current.chooseMode) {
            // The owner learns the mode first and the list second, the same order as in
            // setAppChosen.
            if (onChooseModeChanged) {
                onChooseModeChanged(true);
            }
            reportApps();
        }
    } else {
        current.chooseMode = false;
        if (onChooseModeChanged) {
            onChooseModeChanged(false);
        }
    }
    refresh(Refresh::now);
}

void PickerModel::setInputOn(bool on) {
    if (on == current.inputOn) {
        return;
    }
    if (on) {
        // Turning the input off leaves the UID and this flag alone, so turning it on again resumes
        // following the default, even when no device is listed.
        if (current.inputFollowsDefault) {
            chooseInput(systemDefaultEntry());
            return;
        }
        if (current.inputs.empty()) {
            return;
        }
        // Tries the remembered device first, or the default if none is remembered, then the first
        // non-virtual device, then the first of all. If the remembered device is unplugged and the
        // list holds a virtual device followed by a built-in one, the built-in one is chosen. The
        // empty check above keeps front() valid.
        const auto& inputs = current.inputs;
        auto match = std::find_if(inputs.begin(), inputs.end(), [&](const InputDevice& device) {
            return current.inputUid.empty() ? device.isDefault : device.uid == current.inputUid;
        });
        if (match == inputs.end()) {
            match = std::find_if(inputs.begin(), inputs.end(), [](const InputDevice& device) { return !device.isVirtual; });
        }
        chooseInput(match != inputs.end() ? *match : inputs.front());
        return;
    }
    current.inputOn = false;
    if (onInputChanged) {
        onInputChanged(false, current.inputUid, {});
    }
    // With the input gone, system audio has to take over. The owner receives the input change
    // before this one.
    if (!current.systemOn) {
        current.systemOn = true;
        if (onSystemChanged) {
            onSystemChanged(true);
        }
    }
    refresh(Refresh::now);
}

void PickerModel::chooseInput(const InputDevice& device) {
    if (current.inputOn && device.uid == current.inputUid) {
        return;
    }
    current.inputOn = true;
    current.inputUid = device.uid;
    current.inputFollowsDefault = device.uid.empty();
    if (onInputChanged) {
        onInputChanged(true, device.uid, device.name);
    }
    refresh(Refresh::now);
}

void PickerModel::askForAccess() {
    if (inputAccess && inputAccess() == InputAccess::denied) {
        if (openInputSettings) {
            openInputSettings();
        }
        return;
    }
    if (requestInputAccess) {
        // The answer may come after this object is destroyed, so the weak pointer is checked
        // before `this` is used. The granted flag is ignored because the access state is read
        // again from its provider.
        requestInputAccess([this, stillHere = std::weak_ptr<bool>(alive)](bool) {
            if (stillHere.lock()) {
                refresh(Refresh::now);
            }
        });
    }
}

void PickerModel::toggleSystem() {
    setSystemOn(!current.systemOn);
}

void PickerModel::toggleInput() {
    setInputOn(!current.inputOn);
}

// A newly chosen application starts at gain 1.0 and a duplicate is ignored. Removing one discards
// its gain. Removing the last one ends choose mode but leaves chooseTab alone, and it empties the
// remembered list too, so there is nothing left to restore.
void PickerModel::setAppChosen(const std::string& bundleId, const std::string& name, bool chosen) {
    auto& apps = current.chosenApps;
    if (chosen) {
        if (!hasKey(apps, bundleId)) {
            apps.push_back(ChosenApp{bundleId, name, 1.0f});
        }
    } else {
        apps.erase(std::remove_if(apps.begin(), apps.end(), [&](const ChosenApp& app) { return app.key == bundleId; }),
                   apps.end());
    }
    const bool wasChoosing = current.chooseMode;
    current.chooseMode = !apps.empty();
    current.rememberedChosenApps = apps;
    if (wasChoosing != current.chooseMode && onChooseModeChanged) {
        onChooseModeChanged(current.chooseMode);
    }
    publishSelection(Refresh::posted);
}

void PickerModel::setAppGain(const std::string& bundleId, float gain) {
    for (auto& app : current.chosenApps) {
        if (app.key == bundleId) {
            app.gain = gain;
        }
    }
    reportApps();
}

// Pressing only records the drag. Releasing does nothing more unless setApps stored a list
// meanwhile; then one refresh shows the latest list, preceded by a single report if any name
// changed.
void PickerModel::setFaderDragActive(bool active) {
    current.faderDragActive = active;
    if (active || !listChangedDuringDrag) {
        return;
    }
    // The list that arrived while the fader was held; the fader's row is still running its mouse
    // handler, so the rows come back from the message queue.
    listChangedDuringDrag = false;
    const bool renamed = namesChangedDuringDrag;
    namesChangedDuringDrag = false;
    if (renamed) {
        publishSelection(Refresh::posted);
    } else {
        refresh(Refresh::posted);
    }
}

void PickerModel::setInputLevel(float level) {
    current.inputLevel = level;
    if (onInputLevelChanged) {
        onInputLevelChanged(level);
    }
}

void PickerModel::toggleRemoveSpeakerSound() {
    current.removeSpeakerSound = !current.removeSpeakerSound;
    if (onRemoveSpeakerSoundChanged) {
        onRemoveSpeakerSoundChanged(current.removeSpeakerSound);
    }
    refresh(Refresh::posted);
}

void PickerModel::toggleOtherApps() {
    current.otherAppsOpen = !current.otherAppsOpen;
    refresh(Refresh::posted);
}

void PickerModel::toggleDeviceList() {
    current.deviceListOpen = !current.deviceListOpen;
    refresh(Refresh::posted);
}

void PickerModel::toggleVirtualDevices() {
    current.virtualDevicesOpen = !current.virtualDevicesOpen;
    refresh(Refresh::posted);
}

// The list is closed first so that the refresh inside chooseInput already shows it closed. The
// second refresh is needed when the device was already chosen, since chooseInput then returns
// early.
void PickerModel::pickDevice(const InputDevice& device) {
    current.deviceListOpen = false;
    chooseInput(device);
    refresh(Refresh::posted);
}

void PickerModel::tick() {
    // The 40th tick sees previous == 39 and polls. The count keeps growing during a drag, so an
    // overdue poll runs on the first tick after release.
    const int previous = current.tickCount++;
    if (previous < kTicksPerDevicePoll - 1 || current.faderDragActive || !listInputs) {
        return;
    }
    current.tickCount = 0;
    const std::vector<InputDevice> before = current.inputs;
    refreshInputs();
    // The whole list is compared, not only its length: a device swapped for another within one
    // poll, or a new default, must not leave a stale row to click.
    if (current.inputs != before || currentAccess() != current.lastAccess) {
        refresh(Refresh::now);
    }
}

void PickerModel::refreshInputs() {
    current.inputs = listInputs ? listInputs() : std::vector<InputDevice>{};
}

void PickerModel::noteAccess() {
    current.lastAccess = currentAccess();
}

InputAccess PickerModel::currentAccess() const {
    return inputAccess ? inputAccess() : InputAccess::granted;
}

// No UID is set, which chooseInput reads as following the default. If the default device is named
// "Desk Mic", the label reads "Now Desk Mic, follows the system".
InputDevice PickerModel::systemDefaultEntry() const {
    InputDevice entry;
    entry.name = "System default";
    entry.isDefault = true;
    entry.transportLabel = "Follows the system";
    for (const auto& device : current.inputs) {
        if (device.isDefault) {
            entry.transportLabel = "Now " + device.name + ", follows the system";
            entry.isBluetooth = device.isBluetooth;
            break;
        }
    }
    return entry;
}

// The pointer refers to an element of current.inputs, so it must not be kept across refreshInputs,
// which replaces that list.
const InputDevice* PickerModel::currentInputDevice() const {
    for (const auto& device : current.inputs) {
        if (current.inputUid.empty() ? device.isDefault : device.uid == current.inputUid) {
            return &device;
        }
    }
    return nullptr;
}

std::string PickerModel::inputDisplayName() const {
    const InputDevice* device = currentInputDevice();
    return device != nullptr ? device->name : "Default input";
}

void PickerModel::publishSelection(Refresh how) {
    reportApps();
    refresh(how);
}

// The callback takes its list by value, so the owner can keep or change its copy without affecting
// the choice here.
void PickerModel::reportApps() {
    if (onAppsChanged) {
        onAppsChanged(current.chosenApps);
    }
}

} // namespace quavermint::picker
