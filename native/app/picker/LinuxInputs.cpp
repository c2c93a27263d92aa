/*
 * Connects the picker's input section to this machine by filling in the view's callbacks. The
 * device list, the permission state and the permission request each look the sound server up again
 * when called, so a server that opens after the view was attached is found without attaching
 * again. The two option callbacks take another path: they load the saved source selection, change
 * one field and write it back. Without a server the list is empty and access reads as granted.
 */
#include "app/picker/LinuxInputs.h"

#include "app/picker/SourcePickerView.h"
#include "core/log/Log.h"
#include "core/util/SourceSelection.h"
#include "platform/hal/ISoundServer.h"
#include "platform/hal/backends/SoundServerFactory.h"
#include "platform/os/DetachedProgram.h"
#include "platform/os/SoundSettings.h"
#include "platform/system/AudioInputDeviceEnumerator.h"

#include <exception>

using quavermint::picker::InputAccess;
using quavermint::picker::InputDevice;

namespace {

using ServerSource = std::function<std::shared_ptr<quavermint::hal::ISoundServer>()>;

// Gives null both when there is no server and when the source throws a std::exception, so callers
// have one case to handle. An empty source falls back to the process's server if that is already
// open.
std::shared_ptr<quavermint::hal::ISoundServer> reachServer(const ServerSource& source) {
    try {
        return source ? source() : quavermint::hal::processSoundServerIfOpen();
    } catch (const std::exception& error) {
        QM_LOG_DEBUG("SourcePicker: the sound server cannot be reached: {}", error.what());
    }
    return nullptr;
}

std::string runningAppName() {
    if (auto* app = juce::JUCEApplicationBase::getInstance()) {
        return app->getApplicationName().toStdString();
    }
    return juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFileName().toStdString();
}

// Reports nothing to the caller: a missing program or a failed start ends in the log.
void openDesktopSoundSettings() {
    const auto command = quavermint::os::findSoundSettings(quavermint::os::SoundSettingsPage::inputDevices);
    if (!command) {
        QM_LOG_INFO("SourcePicker: no sound settings program (pavucontrol, gnome-control-center) is installed");
        return;
    }
    if (!quavermint::os::startDetached(command->program, command->arguments)) {
        QM_LOG_WARN("SourcePicker: could not start {}", command->program.string());
    }
}

// Restricted and denied leave the switch for the final return, which also catches a value outside
// the enum.
InputAccess accessOf(quavermint::hal::MicrophoneAuthorization authorization) {
    switch (authorization) {
    case quavermint::hal::MicrophoneAuthorization::authorized:
        return InputAccess::granted;
    case quavermint::hal::MicrophoneAuthorization::notDetermined:
        return InputAccess::notDetermined;
    case quavermint::hal::MicrophoneAuthorization::restricted:
    case quavermint::hal::MicrophoneAuthorization::denied:
        break;
    }
    return InputAccess::denied;
}

// Loads the selection afresh for each change, so fields saved elsewhere since the last call are
// kept rather than overwritten with old values. The change function touches its own field; a
// failed write is logged and the view is not told.
void updateSavedSelection(const std::function<void(quavermint::SourceSelection&)>& change) {
    quavermint::SourceSelection selection = quavermint::loadSourceSelection();
    change(selection);
    if (!quavermint::saveSourceSelection(selection)) {
        QM_LOG_WARN("SourcePicker: could not write the shared source selection to {}",
                    quavermint::sourceSelectionPath().string());
    }
}

} // namespace

std::vector<InputDevice> listInputDevices(const quavermint::hal::ISoundServer& server) {
    std::vector<InputDevice> devices;
    for (const auto& device : quavermint::AudioInputDeviceEnumerator(server).list()) {
        InputDevice shown;
        shown.uid = device.uid;
        shown.name = device.name;
        shown.transportLabel = device.transportLabel;
        shown.nominalSampleRate = device.nominalSampleRate;
        shown.inputChannels = static_cast<std::int32_t>(device.inputChannels);
        shown.isDefault = device.isDefault;
        shown.isVirtual = device.isVirtual;
        shown.isBluetooth = device.isBluetooth;
        devices.push_back(std::move(shown));
    }
    return devices;
}

void attachLinuxInputs(SourcePickerView& view, LinuxInputServices services) {
    const std::string name = services.appName.empty() ? runningAppName() : services.appName;
    // When no name can be found, the view keeps the one it already has.
    if (!name.empty()) {
        view.appName = name;
    }
    // The callbacks capture their own copy of this function, because the services parameter is
    // gone once this call returns while the view keeps the callbacks.
    const ServerSource serverSource = services.soundServer;
    view.listInputs = [serverSource] {
        const auto server = reachServer(serverSource);
        return server ? listInputDevices(*server) : std::vector<InputDevice>{};
    };
    view.inputOptionsEnabled = true;
    view.onRemoveSpeakerSoundChanged = [](bool on) {
        updateSavedSelection([on](quavermint::SourceSelection& selection) { selection.aec = on; });
    };
    view.onInputLevelChanged = [](float level) {
        updateSavedSelection([level](quavermint::SourceSelection& selection) { selection.inputGain = level; });
    };
    view.inputAccess = [serverSource] {
        const auto server = reachServer(serverSource);
        // Granted without a server matches what the request below answers in the same case.
        return server ? accessOf(server->microphoneAuthorization()) : InputAccess::granted;
    };
    view.requestInputAccess = [serverSource](std::function<void(bool)> answer) {
        // The answer is posted rather than called directly, so it arrives on the message thread
        // whichever thread the server replies from. The posted function holds its own copy of the
        // callback, which therefore outlives this call.
        auto onMessageThread = [answer](bool granted) {
            juce::MessageManager::callAsync([answer, granted] {
                // Calling an empty std::function would throw, so a request made without a callback
                // is let through quietly.
                if (answer) {
                    answer(granted);
                }
            });
        };
        if (const auto server = reachServer(serverSource)) {
            server->requestMicrophoneAccess(onMessageThread);
        } else {
            onMessageThread(true);
        }
    };
    view.openInputSettings = services.openSoundSettings ? services.openSoundSettings : openDesktopSoundSettings;
}
