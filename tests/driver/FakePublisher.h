#pragma once

// A sound-server publisher for host tests: records the names it is given and the audio written to it,
// and lets the test play the listener that starts and stops recording. Waits are bounded so a broken
// test fails instead of hanging; they are never what a test asserts.
#include "driver/host/SourcePublisher.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quavermint::test {

class FakePublisher final : public driverhost::ISourcePublisher {
public:
    explicit FakePublisher(std::uint32_t rate = 48000) : publishedRate(rate) {}

    void publish(const std::string& description, ListenerCallback onListeners) override;
    bool setDescription(const std::string& description) override;
    void write(std::span<const float> frames) override;
    void discardPending() override;
    std::uint32_t rate() const override { return publishedRate; }
    std::uint32_t channels() const override { return 2; }

    // Plays a program that starts (true) or stops (false) recording.
    void listen(bool listening);

    std::vector<std::string> descriptions() const;
    // Waits until the names given so far include `description`.
    bool waitForDescription(const std::string& description, std::chrono::seconds limit = std::chrono::seconds(20));
    // Waits until at least `count` samples arrived; returns them all.
    std::vector<float> waitForSamples(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20));
    std::size_t samplesWritten() const;
    // Waits until `predicate(names)` holds for the names given so far.
    template <class Predicate>
    bool waitUntilNames(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return predicate(names); });
    }
    // Waits until `predicate(samples)` holds for the samples written so far.
    template <class Predicate>
    bool waitUntil(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return predicate(samples); });
    }

private:
    const std::uint32_t publishedRate;
    mutable std::mutex mutex; // guards everything below
    std::condition_variable changed;
    ListenerCallback callback;
    std::vector<std::string> names;
    std::vector<float> samples;
};

} // namespace quavermint::test
