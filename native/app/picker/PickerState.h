#pragma once

#include "app/picker/InputDevice.h"
#include "core/util/SourceSelection.h"
#include "platform/apps/AudioApp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint::picker {

// What the source picker shows and lets the user change; kept by PickerModel on the message
// thread. Invariant: systemOn or inputOn; chooseMode exactly when chooseTab and chosenApps is not
// empty.
struct PickerState {
    std::vector<ChosenApp> chosenApps;           // the working choice with its gains
    std::vector<ChosenApp> rememberedChosenApps; // restored when the user returns to "Choose apps"
    std::vector<AudioApp> apps;                  // the scanner's latest list
    bool otherAppsOpen = false;      // the "Other apps" group is unfolded
    bool deviceListOpen = false;     // the device list under the device picker is unfolded
    bool virtualDevicesOpen = false; // the "Virtual devices" group is unfolded
    bool chooseMode = false;         // the effective choice is the chosen applications
    bool chooseTab = false;          // the "Choose apps" segment is selected
    std::vector<InputDevice> inputs; // the latest device list
    int tickCount = 0;               // timer ticks since the last device poll
    bool inputOn = false;
    bool systemOn = true;
    bool removeSpeakerSound = false; // echo removal for a mixed input
    float inputLevel = 1.0f;         // level of a mixed input, linear 0..1
    bool inputFollowsDefault = false; // the input is the "System default" entry
    std::string inputUid;
    bool faderDragActive = false;    // a level fader is held: nothing rebuilds
    InputAccess lastAccess = InputAccess::granted; // permission seen at the last rebuild
    std::vector<std::uint32_t> blockedPids; // processes that may not be chosen (the host's chain)
    std::string blockedHostName;            // shown on their rows
};

} // namespace quavermint::picker
