/*
 * Answers the microphone question by comparing the sound server's authorization with the single
 * accepted value.
 */
#include "app/tray/permission/MicrophonePermission.h"

#include "core/log/Log.h"
#include "platform/hal/backends/SoundServerFactory.h"

namespace quavermint {

bool hasMicrophonePermissionBeenGranted(const hal::ISoundServer& server)
{
    return server.microphoneAuthorization() == hal::MicrophoneAuthorization::authorized;
}

bool hasMicrophonePermissionBeenGranted()
{
    try {
        // Only SoundServerUnavailable is turned into false here; another exception type would
        // reach the caller.
        return hasMicrophonePermissionBeenGranted(*hal::processSoundServer());
    } catch (const hal::SoundServerUnavailable& error) {
        QM_LOG_WARN("PermissionProbe: no sound server to ask for the microphone permission ({})", error.what());
        return false;
    }
}

} // namespace quavermint
