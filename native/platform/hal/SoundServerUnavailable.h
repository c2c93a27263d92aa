#pragma once

#include <stdexcept>

namespace quavermint::hal {

// A sound server cannot be had: an unknown backend, a bad scenario, a server that cannot be
// reached. The message says why. Thrown by the backend factory and the backends' open functions.
class SoundServerUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quavermint::hal
