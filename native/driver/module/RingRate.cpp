#include "driver/module/RingRate.h"

#include "driver/module/SupportedRates.h"

#include <atomic>

namespace quavermint::driver {

std::uint32_t loadRingRateWord(const SharedAudioBuffer& ring) noexcept {
    // Relaxed: a lone header word, like every header word but the write position.
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(ring.sampleRate)).load(std::memory_order_relaxed);
}

std::uint32_t checkRingRate(DriverState& state) noexcept {
    if (!state.ring.mapIfNeeded()) {
        return 0;
    }
    DeviceRing::Pin ring(state.ring);
    return ring ? loadRingRateWord(*ring.get()) : 0;
}

std::uint32_t checkRingRateAndFollow(DriverState& state) noexcept {
    const std::uint32_t rate = checkRingRate(state);
    if (rate != 0 && double(rate) != state.sampleRate.load() && isSupportedRate(rate)) {
        requestRate(state, rate);
    }
    return rate;
}

namespace {

void requestRateWork(void* argument) {
    const DriverState& state = driverState();
    const host::HostRef current = state.host.load();
    const auto rate = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(argument));
    // Several reads may have asked for the same rate before the host performed the first request:
    // a request for the rate the device already has would only restart its clock.
    if (current != nullptr && double(rate) != state.sampleRate.load()) {
        current->RequestDeviceConfigurationChange(current, kDeviceObject, rate, nullptr);
    }
}

} // namespace

void requestRate(DriverState& state, std::uint32_t rate) noexcept {
    if (state.host.load() == nullptr || double(rate) == state.sampleRate.load()) {
        return;
    }
    // The rate travels in the argument pointer itself: nothing to allocate or free.
    state.platform.dispatchAsync(state.platform.context, &requestRateWork,
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(rate)));
}

} // namespace quavermint::driver
