#pragma once

#include "app/picker/InputDevice.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SourcePickerView;

namespace quavermint::hal {
class ISoundServer;
}

// What the picker's input section runs on. Every member may stay empty: the defaults are this
// machine's.
struct LinuxInputServices {
    // The sound server whose input devices and microphone permission the picker shows; asked on the
    // message thread, so it must answer at once: an open server or none (then no inputs), never a
    // connection attempt. Empty: the process's server once it is open (the application opens it at
    // start; the picker's application scanner, on its own thread, inside a plug-in), none before.
    std::function<std::shared_ptr<quavermint::hal::ISoundServer>()> soundServer;
    // Opens the desktop's sound settings. Empty: the first of pavucontrol (on its input tab) or
    // gnome-control-center (its sound panel) found on PATH, started from an argument vector;
    // nothing when neither is installed.
    std::function<void()> openSoundSettings;
    // The name the permission card shows. Empty: the JUCE application's name, or inside a
    // plug-in the host program's name.
    std::string appName;
};

// Installs the Linux providers of a picker's input section, in one call right after the picker is
// created (the menu-bar panel and the plug-in editor both do): the application's name, the input
// devices (AudioInputDeviceEnumerator), the "Remove speaker sound" option and the input level
// (both written straight into the saved source selection), the microphone permission (Linux has
// no consent gate: the sound server's answer, which is "granted" on a real server), the
// permission request (answered on the message thread) and the sound settings. None of them waits
// for the sound server: a server that does not answer must not freeze the message thread.
void attachLinuxInputs(SourcePickerView& view, LinuxInputServices services = {});

// The picker's records of the enumerator's devices, in the same order.
std::vector<quavermint::picker::InputDevice> listInputDevices(const quavermint::hal::ISoundServer& server);
