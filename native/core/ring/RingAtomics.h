#pragma once

// How the ring's library touches shared memory. Other processes write the same words, so every
// access is an atomic of the field's natural width (lock-free on x86-64, hence valid across
// processes). The audio bytes are copied as atomic words too: a reader may copy bytes the writer is
// overwriting at that moment and then discard them, and only atomic accesses make that race
// well-defined (and visible as such to ThreadSanitizer in the in-process tests).
//
// Internal to the ring's library.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quavermint::ring_detail {

template <class T>
std::atomic_ref<T> atomicField(const T& field) noexcept {
    static_assert(std::atomic_ref<T>::is_always_lock_free, "cross-process atomics must be lock-free");
    // atomic_ref wants a mutable object even for loads; the mapping is always writable.
    return std::atomic_ref<T>(const_cast<T&>(field));
}

// Writer side: plain bytes into the shared data area. Release stores: a reader whose acquire load
// sees any of these bytes also sees every store the writer made before the copy (the push of its
// read position).
inline void copyIntoShared(std::uint8_t* shared, const std::uint8_t* source, std::size_t length) noexcept {
    while (length > 0 && reinterpret_cast<std::uintptr_t>(shared) % 8 != 0) {
        atomicField(*shared).store(*source, std::memory_order_release);
        ++shared, ++source, --length;
    }
    for (; length >= 8; shared += 8, source += 8, length -= 8) {
        std::uint64_t word;
        std::memcpy(&word, source, 8);
        atomicField(*reinterpret_cast<std::uint64_t*>(shared)).store(word, std::memory_order_release);
    }
    for (; length > 0; ++shared, ++source, --length) {
        atomicField(*shared).store(*source, std::memory_order_release);
    }
}

// Reader side: bytes out of the shared data area, acquire loads (see copyIntoShared).
inline void copyFromShared(std::uint8_t* target, const std::uint8_t* shared, std::size_t length) noexcept {
    while (length > 0 && reinterpret_cast<std::uintptr_t>(shared) % 8 != 0) {
        *target = atomicField(*shared).load(std::memory_order_acquire);
        ++shared, ++target, --length;
    }
    for (; length >= 8; shared += 8, target += 8, length -= 8) {
        const std::uint64_t word =
            atomicField(*reinterpret_cast<const std::uint64_t*>(shared)).load(std::memory_order_acquire);
        std::memcpy(target, &word, 8);
    }
    for (; length > 0; ++shared, ++target, --length) {
        *target = atomicField(*shared).load(std::memory_order_acquire);
    }
}

} // namespace quavermint::ring_detail
