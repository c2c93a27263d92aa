/*
 * Records names and audio under one mutex and signals one condition variable after each change, so
 * a test on another thread can wait for it. First names and later renames share one list in order
 * of arrival. The callback that publish stores is run by listen, which does nothing while none is
 * stored.
 */
#include "driver/FakePublisher.h"

#include <algorithm>

namespace quavermint::test {

void FakePublisher::publish(const std::string& description, ListenerCallback onListeners) {
    std::lock_guard lock(mutex);
    names.push_back(description);
    callback = std::move(onListeners);
    changed.notify_all();
}

bool FakePublisher::setDescription(const std::string& description) {
    std::lock_guard lock(mutex);
    names.push_back(description);
    changed.notify_all();
    return true;
}

void FakePublisher::write(std::span<const float> frames) {
    std::lock_guard lock(mutex);
    samples.insert(samples.end(), frames.begin(), frames.end());
    changed.notify_all();
}

void FakePublisher::discardPending() {}

void FakePublisher::listen(bool listening) {
    ListenerCallback call;
    {
        std::lock_guard lock(mutex);
        // Copied so that it runs after the lock is gone: a callback that came back into write or
        // setDescription would otherwise deadlock.
        call = callback;
    }
    if (call) {
        call(listening);
    }
}

std::vector<std::string> FakePublisher::descriptions() const {
    std::lock_guard lock(mutex);
    return names;
}

bool FakePublisher::waitForDescription(const std::string& description, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit,
        [&] { return std::find(names.begin(), names.end(), description) != names.end(); });
}

std::vector<float> FakePublisher::waitForSamples(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    // The timeout result is dropped, so at the limit fewer than `count` samples can come back.
    changed.wait_for(lock, limit, [&] { return samples.size() >= count; });
    return samples;
}

std::size_t FakePublisher::samplesWritten() const {
    std::lock_guard lock(mutex);
    return samples.size();
}

} // namespace quavermint::test
