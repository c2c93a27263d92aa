#pragma once

// JUCE's message loop driven by hand from a test's own thread: no timer is left pending at
// shutdown (the leak checker counts one) and no test waits longer than its condition needs.

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <thread>

namespace juce {
// JUCE's own step of its Linux message loop (juce_linux_Messaging.cpp): one message or none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace quavermint::test {

// Runs every message posted so far (and those they post).
inline void runPostedMessages() {
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

// Runs posted messages until `condition` holds (another thread posts them); false after the
// deadline, which only keeps a broken test from hanging.
inline bool runMessagesUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        runPostedMessages();
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace quavermint::test
