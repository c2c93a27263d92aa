/*
 * Puts readers to sleep on a futex in the ring header and wakes them after a write. A reader loads
 * the signal, checks the ring, then waits with the loaded value, so a write in between makes the
 * wait return at once.
 */
#include "core/ring/RingWriteSignal.h"

#include "core/ring/RingAtomics.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <ctime>

namespace quavermint {

using ring_detail::atomicField;

namespace {

constexpr std::size_t kSignalOffset = 72;
constexpr std::size_t kWaitersOffset = 76;
static_assert(offsetof(SharedAudioBuffer, unused) == kSignalOffset);
// Both words must fit in `unused`: 76 + 4 - 72 is 8 bytes of its 56.
static_assert(sizeof(SharedAudioBuffer::unused) >= kWaitersOffset + sizeof(std::uint32_t) - kSignalOffset);

std::uint32_t& headerWord(const SharedAudioBuffer& ring, std::size_t offset) noexcept {
    auto* header = reinterpret_cast<std::uint8_t*>(const_cast<SharedAudioBuffer*>(&ring));
    return *reinterpret_cast<std::uint32_t*>(header + offset);
}
std::uint32_t& signalWord(const SharedAudioBuffer& ring) noexcept { return headerWord(ring, kSignalOffset); }
std::uint32_t& waitersWord(const SharedAudioBuffer& ring) noexcept { return headerWord(ring, kWaitersOffset); }

// Not FUTEX_PRIVATE_FLAG: the word lives in memory that other processes map.
long futex(std::uint32_t* word, int operation, std::uint32_t value, const timespec* timeout) noexcept {
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

} // namespace

void signalSharedAudioWrite(SharedAudioBuffer& ring) noexcept {
    // Sequentially consistent on both sides: either the writer sees the waiter's count, or the
    // waiter's futex call sees the bumped word and does not sleep.
    atomicField(signalWord(ring)).fetch_add(1, std::memory_order_seq_cst);
    if (atomicField(waitersWord(ring)).load(std::memory_order_seq_cst) != 0) {
        // Wakes every sleeper, since one write concerns all readers.
        futex(&signalWord(ring), FUTEX_WAKE, INT_MAX, nullptr);
    }
}

std::uint32_t loadWriteSignal(const SharedAudioBuffer& ring) noexcept {
    return atomicField(signalWord(ring)).load(std::memory_order_acquire);
}

std::uint32_t loadWriteWaiters(const SharedAudioBuffer& ring) noexcept {
    return atomicField(waitersWord(ring)).load(std::memory_order_relaxed);
}

bool waitForSharedAudioWrite(SharedAudioBuffer& ring, std::uint32_t seen, std::chrono::nanoseconds timeout) noexcept {
    // A zero or negative time-out only polls and never registers as a waiter.
    if (timeout.count() <= 0) {
        return loadWriteSignal(ring) != seen;
    }
    // Must precede the check of the signal: a writer that bumped it in between would otherwise see
    // no waiters and skip the wake.
    atomicField(waitersWord(ring)).fetch_add(1, std::memory_order_seq_cst);
    if (atomicField(signalWord(ring)).load(std::memory_order_seq_cst) == seen) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        // The nanosecond part must stay below one second: 1.5 s becomes 1 s and 500,000,000 ns.
        const timespec relative{static_cast<std::time_t>(seconds.count()),
            static_cast<long>((timeout - seconds).count())};
        // The kernel compares the word with `seen` again before sleeping. The result is ignored
        // because the reload below tells a real signal from a time-out or an interruption.
        futex(&signalWord(ring), FUTEX_WAIT, seen, &relative);
    }
    // Runs whether or not the reader slept, to balance the increment above.
    atomicField(waitersWord(ring)).fetch_sub(1, std::memory_order_seq_cst);
    return loadWriteSignal(ring) != seen;
}

} // namespace quavermint
