#pragma once

#include <cstdint>

namespace quavermint::hal {

// Whether this process may record input devices. Linux has no consent gate: the pulse backend
// answers authorized and answers every request with true. The sim scripts each state.
enum class MicrophoneAuthorization : std::int32_t {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3,
};

} // namespace quavermint::hal
