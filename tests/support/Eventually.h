#pragma once

#include <chrono>
#include <thread>

namespace quavermint::test {

// Polls `condition` every 10 ms until it holds; false when the deadline passes first. For tests
// that wait on another process; the deadline only keeps a broken test from hanging.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace quavermint::test
