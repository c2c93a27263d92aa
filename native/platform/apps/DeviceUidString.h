#pragma once

#include "platform/hal/ISoundServer.h"

#include <string>

namespace quavermint {

// A string property of a sound-server object (global scope, main element), normally a device's
// UID or a process object's bundle identifier. Empty when it cannot be read, or when it is longer
// than kMaxDeviceUidBytes (the buffer the files and the protocol were sized for).
// Any thread but an IO callback; blocks while the server answers.
std::string deviceUidString(const hal::ISoundServer& server, hal::ObjectId object, hal::Selector selector);

inline constexpr std::size_t kMaxDeviceUidBytes = 511;

} // namespace quavermint
