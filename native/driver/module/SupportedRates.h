#pragma once

// The nominal rates the device offers, in the order it lists them.
#include <array>
#include <cstdint>

namespace quavermint::driver {

inline constexpr std::array<std::uint32_t, 8> kSupportedRates = {
    44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

inline constexpr bool isSupportedRate(double rate) {
    for (std::uint32_t supported : kSupportedRates) {
        if (rate == double(supported)) {
            return true;
        }
    }
    return false;
}

} // namespace quavermint::driver
