#pragma once

// JUCE's message thread as an IDispatchQueue: work posted with MessageManager::callAsync, delays
// with juce::Timer. Lets the desktop classes that take an IDispatchQueue& for their timers run on
// the message thread in the application and on a manual clock in tests.
#include "platform/os/IDispatchQueue.h"

namespace quavermint {

class MessageThreadQueue final : public os::IDispatchQueue {
public:
    // The application's one queue; needs JUCE's message manager.
    static MessageThreadQueue& instance();

    void async(std::function<void()> work) override;
    // Message thread only (juce::Timer); the delay is rounded to whole milliseconds.
    void asyncAfter(Clock::duration delay, std::function<void()> work) override;
    // From another thread: waits until the message thread has run `work`.
    void sync(const std::function<void()>& work) override;
    Clock::time_point now() const override;
};

} // namespace quavermint
