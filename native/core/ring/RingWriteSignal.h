#pragma once

// Lets a reader in another process sleep until the service writes the ring, instead of polling it
// on a timer of its own. Two 32-bit words in the header's spare room (`unused`, zeroed at creation
// and never read by readers that do not know them, so the layout version stays): at offset 72 the
// signal, a futex shared through the mapping that the writer bumps after each write; at offset 76
// the number of readers asleep on it. A reader waits for the signal to move on from the value it
// last saw, for at most a bounded time, so that a writer that died (or one built before the signal
// existed, which never bumps it) costs a time-out, never a hang.
//
// The writer makes a system call only while some reader sleeps.
#include "core/ring/SharedAudioBuffer.h"

#include <chrono>
#include <cstdint>

namespace quavermint {

// The writer, after writeSharedAudioBuffer, on the same thread.
void signalSharedAudioWrite(SharedAudioBuffer& ring) noexcept;

// Any reader: the signal's value now. Pass it to waitForSharedAudioWrite after checking the ring.
std::uint32_t loadWriteSignal(const SharedAudioBuffer& ring) noexcept;

// Any reader: sleeps until the signal differs from `seen` or `timeout` passed (or a spurious wake).
// True when the signal moved on.
bool waitForSharedAudioWrite(SharedAudioBuffer& ring, std::uint32_t seen, std::chrono::nanoseconds timeout) noexcept;

// Any thread: readers asleep on the signal now.
std::uint32_t loadWriteWaiters(const SharedAudioBuffer& ring) noexcept;

} // namespace quavermint
