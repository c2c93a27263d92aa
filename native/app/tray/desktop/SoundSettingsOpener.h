#pragma once

// What the permission dialog's "Open Sound Settings" runs: the desktop's sound settings on their
// output devices, where a silent capture is most often mended. The program is chosen once, when the
// opener is made; with none installed there is no opener and the dialog hides its button.
#include "platform/os/SoundSettings.h"

#include <functional>

namespace quavermint {

using CommandLauncher = std::function<void(const os::ProgramCommand&)>;

// A call that hands the chosen command to `launch`; empty when `lookup` finds no sound settings
// program. Any thread; the call runs `launch` on the caller's thread.
std::function<void()> soundSettingsOpener(const os::ProgramLookup& lookup, CommandLauncher launch);

// The product's launcher: starts the command from its argument vector on a thread of its own, so
// that the fork and exec never hold up the message thread; a failure is logged.
void launchInBackground(const os::ProgramCommand& command);

} // namespace quavermint
