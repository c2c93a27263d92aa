#pragma once

#include "platform/hal/ISoundServer.h"

#include <cstdint>

namespace quavermint {

// The nominal rate of the default output device, truncated to whole hertz; 0 when there is no
// default output or the query fails. Any thread but an IO callback; blocks while the server answers.
std::uint32_t defaultOutputSampleRate(const hal::ISoundServer& server);

} // namespace quavermint
