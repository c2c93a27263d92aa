#include "app/vst/RingHandover.h"

#include <mutex>
#include <thread>

ScopedRingUse::ScopedRingUse(PluginCaptureState& captureState) noexcept : state(captureState) {
    // Sequentially consistent with withdrawRing's exchange and its look at the count: either the
    // withdrawal sees this user counted in, or this load sees null.
    state.ringUsers.fetch_add(1, std::memory_order_seq_cst);
    mapped = state.ring.load(std::memory_order_seq_cst);
}

ScopedRingUse::~ScopedRingUse() {
    // Release: the pass's reads of the mapping happen before the withdrawal sees the count drop.
    state.ringUsers.fetch_sub(1, std::memory_order_release);
}

quavermint::SharedAudioBuffer* withdrawRing(PluginCaptureState& state) {
    quavermint::SharedAudioBuffer* ring = state.ring.exchange(nullptr, std::memory_order_seq_cst);
    if (ring == nullptr) {
        return nullptr;
    }
    {
        // The holders of ringMutex loaded the ring under it: once the lock is had, their passes
        // over the old ring have ended and later ones see null. Not held while waiting below, so a
        // counted user that is about to lock it is never kept waiting on us.
        std::lock_guard wait(state.ringMutex);
    }
    while (state.ringUsers.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield(); // a counted pass reads at most a few kilobytes
    }
    return ring;
}
