/*
 * Looks up the sound settings program once and binds the found command to a launcher, so a later
 * click needs no search.
 */
#include "app/tray/desktop/SoundSettingsOpener.h"

#include "core/log/Log.h"
#include "platform/os/DetachedProgram.h"

#include <thread>

namespace quavermint {

std::function<void()> soundSettingsOpener(const os::ProgramLookup& lookup, CommandLauncher launch) {
    auto command = os::findSoundSettings(os::SoundSettingsPage::outputDevices, lookup);
    if (!command) {
        QM_LOG_INFO("PermissionDialog: no sound settings program (pavucontrol, gnome-control-center) is installed");
        return {};
    }
    return [command = std::move(*command), launch = std::move(launch)] { launch(command); };
}

void launchInBackground(const os::ProgramCommand& command) {
    // The command is copied into the thread because the caller's reference may be gone before it
    // runs; being detached, the thread is never joined.
    std::thread([command] {
        if (!os::startDetached(command.program, command.arguments)) {
            QM_LOG_WARN("PermissionDialog: could not start {}", command.program.string());
        }
    }).detach();
}

} // namespace quavermint
