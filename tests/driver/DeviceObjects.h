#pragma once

// The objects the loaded driver publishes, by their fixed ids, and the stream format the tests set.
#include "driver/HostInterface.h"

#include <cstdint>

namespace quavermint::test {

inline constexpr host::ObjectID kPlugIn = 1, kDevice = 2, kStream = 3, kVolume = 4;

// Packed 32-bit float frames of `channels` interleaved channels.
inline host::StreamBasicDescription floatFormat(double rate, std::uint32_t channels) {
    return host::StreamBasicDescription{rate, host::kFormatLinearPCM,
        host::kFormatFlagIsFloat | host::kFormatFlagIsPacked, 4 * channels, 1, 4 * channels, channels, 32, 0};
}

} // namespace quavermint::test
