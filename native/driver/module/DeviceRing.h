#pragma once

// The driver's one mapping of the shared audio ring, shared by the property reads (the ring-rate
// check), StartIO, Retry, StopIO and the IO thread.
//
// Property reads may map the ring at any time and StopIO unmaps it, on different host threads, while
// the IO thread reads it without a lock. So: mapping and unmapping happen under one mutex (there is
// never more than one mapping), and every reader pins the mapping while it uses it; unmap takes the
// address away first and then waits until no pin is left before it unmaps.
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"

#include <atomic>
#include <mutex>
#include <string>

namespace quavermint::driver {

class DeviceRing final {
public:
    // Keeps the mapping alive while it lives. Any thread, also the IO thread: lock-free, no system
    // call. get() is null when no ring is mapped.
    class Pin final {
    public:
        explicit Pin(const DeviceRing& owner) noexcept;
        ~Pin();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

        SharedAudioBuffer* get() const { return ring; }
        SharedAudioBuffer* operator->() const { return ring; }
        explicit operator bool() const { return ring != nullptr; }

    private:
        const DeviceRing& owner;
        SharedAudioBuffer* ring = nullptr;
    };

    DeviceRing() = default;
    DeviceRing(const DeviceRing&) = delete;
    DeviceRing& operator=(const DeviceRing&) = delete;

    // Any thread but the IO thread. Uses the existing mapping, else opens the ring by its name (owner
    // and size checked, layout version 6) and maps it. True when a mapping exists afterwards.
    bool mapIfNeeded() noexcept;

    // Any thread but the IO thread; waits (spinning, briefly) for pins to go. No-op when unmapped.
    void unmap() noexcept;

    bool isMapped() const noexcept;

    // Any thread but the IO thread. True when a ring is mapped and the ring's name still leads to
    // the object we mapped. A service that died leaves its object behind (or unlinks it), and a new
    // service creates a new one: either way the mapping no longer receives audio.
    bool isStillPublished() const noexcept;

private:
    mutable std::mutex mappingMutex;        // guards `mapping`; held while mapping and unmapping
    SharedRingMapping mapping;              // the one mapping; owned under mappingMutex
    std::atomic<SharedAudioBuffer*> published{nullptr}; // what pins see; null while unmapped
    mutable std::atomic<int> pins{0};       // readers between pin and unpin
};

} // namespace quavermint::driver
