/*
 * Maps the queue interface onto JUCE's message loop: async and asyncAfter hand the work over and
 * return, while sync holds its caller until the work has run.
 */
#include "app/tray/desktop/MessageThreadQueue.h"

#include <juce_events/juce_events.h>

#include <exception>

namespace quavermint {

MessageThreadQueue& MessageThreadQueue::instance() {
    static MessageThreadQueue queue; // no state of its own: JUCE's message queue holds the work
    return queue;
}

void MessageThreadQueue::async(std::function<void()> work) {
    juce::MessageManager::callAsync(std::move(work));
}

void MessageThreadQueue::asyncAfter(Clock::duration delay, std::function<void()> work) {
    // Rounding up keeps the delay from being shortened: 1500 microseconds become 2 ms, where a
    // plain cast would give 1 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    juce::Timer::callAfterDelay(static_cast<int>(ms), std::move(work));
}

void MessageThreadQueue::sync(const std::function<void()>& work) {
    // Waiting here on the message thread would block the very thread that has to run the queued
    // call, so the work runs directly.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread()) {
        work();
        return;
    }
    juce::WaitableEvent done;
    std::exception_ptr failure;
    // Capturing by reference works because this frame stays alive in done.wait() until the lambda
    // has signalled.
    juce::MessageManager::callAsync([&] {
        try {
            work();
        } catch (...) {
            // Kept for the waiting caller, who rethrows it; catching it here also makes sure that
            // done is signalled when the work throws.
            failure = std::current_exception();
        }
        done.signal();
    });
    done.wait();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

MessageThreadQueue::Clock::time_point MessageThreadQueue::now() const {
    return Clock::now();
}

} // namespace quavermint
