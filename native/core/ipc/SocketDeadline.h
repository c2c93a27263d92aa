#pragma once

#include <chrono>

namespace quavermint::ipc {

// Milliseconds left until a steady-clock deadline, for poll(); zero once it has passed.
inline int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace quavermint::ipc
