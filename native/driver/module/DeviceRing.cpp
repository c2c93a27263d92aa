#include "driver/module/DeviceRing.h"

#include "core/util/MachineNames.h"

#include <thread>

namespace quavermint::driver {

// The pin counter and the published address form a handshake: a reader raises the count and then
// loads the address; unmap clears the address and then loads the count. Sequentially consistent
// order makes sure one of them sees the other, so nobody reads a mapping that is being unmapped.
DeviceRing::Pin::Pin(const DeviceRing& ring_) noexcept : owner(ring_) {
    owner.pins.fetch_add(1, std::memory_order_seq_cst);
    ring = owner.published.load(std::memory_order_seq_cst);
}

DeviceRing::Pin::~Pin() {
    // Release: the reads made through the pin happen before the unmap that waited for it.
    owner.pins.fetch_sub(1, std::memory_order_release);
}

bool DeviceRing::mapIfNeeded() noexcept {
    std::lock_guard lock(mappingMutex);
    if (mapping) {
        return true;
    }
    try {
        SharedRingMapping opened = SharedRingMapping::open(ringName());
        if (!opened || !opened.layoutMatches()) {
            return false;
        }
        mapping = std::move(opened);
    } catch (...) {
        return false; // the name could not be built: no memory
    }
    published.store(mapping.get(), std::memory_order_seq_cst);
    return true;
}

void DeviceRing::unmap() noexcept {
    std::lock_guard lock(mappingMutex);
    if (!mapping) {
        return;
    }
    published.store(nullptr, std::memory_order_seq_cst);
    while (pins.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield(); // a pin lasts one property read or one IO cycle
    }
    mapping.reset();
}

bool DeviceRing::isStillPublished() const noexcept {
    std::lock_guard lock(mappingMutex);
    if (!mapping) {
        return false;
    }
    try {
        return SharedRingMapping::identityOf(ringName()) == mapping.identity();
    } catch (...) {
        return true; // the name could not be built (no memory): nothing to compare, keep what we have
    }
}

bool DeviceRing::isMapped() const noexcept {
    std::lock_guard lock(mappingMutex);
    return static_cast<bool>(mapping);
}

} // namespace quavermint::driver
