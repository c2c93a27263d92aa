#pragma once

// Whether this user may record input devices, as the sound server's permission provider answers.
// Never asks the user. Linux has no consent gate: the real sound server always answers granted.

#include "platform/hal/ISoundServer.h"

namespace quavermint {

// True exactly when the server reports authorised (not determined, restricted and denied are
// false). Never blocks.
bool hasMicrophonePermissionBeenGranted(const hal::ISoundServer& server);

// The same for the process's sound server; false when none can be reached. The first call of a
// process may block while the server connects.
bool hasMicrophonePermissionBeenGranted();

} // namespace quavermint
