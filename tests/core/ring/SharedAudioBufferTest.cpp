/*
 * Checks the writer's side of the ring and its header: initialisation, writes with wrap-around and
 * drop-oldest, reset, heartbeat and format. Many tests set header positions directly instead of
 * writing gigabytes, which works because the writer derives everything from `writePos`, the slot
 * mask and the read positions. A write never waits for readers; it moves those in use that would
 * fall more than the capacity behind. Values that other code reads from the header, such as the
 * format, are checked after clamping.
 */
#include "core/ring/SharedAudioBuffer.h"

#include "core/ring/RingTestSupport.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quavermint {
namespace {

using test::makeRing;
using test::writeRamp;

constexpr std::uint64_t kBufferCapacity = kRingDataBytes;

TEST(SharedAudioBuffer, InitialisedHeaderHasVersion6AndOnlyTheDeviceSlot) {
    auto ring = std::make_unique<SharedAudioBuffer>();
    // make_unique hands out zeroed memory, which would hide a field that initialisation forgets.
    // The non-zero fill makes each zero below something initialisation had to write.
    std::memset(ring.get(), 0xAB, sizeof *ring);
    initSharedAudioBuffer(*ring);
    EXPECT_EQ(ring->layoutVersion, 6u);
    EXPECT_EQ(ring->heartbeat, 0u);
    EXPECT_EQ(ring->sampleRate, 0u);
    EXPECT_EQ(ring->channels, 0u);
    EXPECT_EQ(ring->reserved, 0u);
    // Bit 0 belongs to the device slot, which is in use from the start without a claim.
    EXPECT_EQ(ring->slotMask, 1u);
    EXPECT_EQ(ring->finalWritePos, 0u);
    EXPECT_EQ(ring->writePos, 0u);
    for (int slot = 0; slot < kRingSlots; ++slot) {
        EXPECT_EQ(ring->slotHeartbeat[slot], 0u);
        EXPECT_EQ(ring->readPos[slot], 0u);
    }
    EXPECT_TRUE(std::all_of(std::begin(ring->unused), std::end(ring->unused), [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(std::begin(ring->data), std::end(ring->data), [](auto b) { return b == 0; }));
}

struct LengthCase {
    const char* why;
    std::size_t length;
    bool accepted;
};

class WriteLength : public testing::TestWithParam<LengthCase> {};

TEST_P(WriteLength, AcceptsOnlyOneToCapacityBytes) {
    const LengthCase& c = GetParam();
    auto ring = makeRing();
    // One byte more than needed, so the empty write still gets a valid pointer and is turned down
    // for its length alone.
    std::vector<std::uint8_t> bytes(c.length + 1, 0x5A);
    writeSharedAudioBuffer(*ring, bytes.data(), c.length);
    EXPECT_EQ(ring->writePos, c.accepted ? c.length : 0u) << c.why;
    // Tells a refused write from one that copied its bytes and merely left the position alone.
    EXPECT_EQ(ring->data[0], c.accepted ? 0x5A : 0) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteLength, testing::Values(
    LengthCase{"empty write is ignored", 0, false},
    LengthCase{"one byte", 1, true},
    LengthCase{"exactly the capacity", kBufferCapacity, true},
    LengthCase{"one byte over the capacity is ignored", kBufferCapacity + 1, false}), test::caseName<LengthCase>);

TEST(SharedAudioBuffer, WriteAcrossTheEndSplitsAndContinuesAtOffsetZero) {
    auto ring = makeRing();
    const std::size_t samplesBeforeEnd = 10;
    // Starts 40 bytes before the end. Of the 100 bytes written, samples 1000 to 1009 fill the end
    // and 1010 to 1024 land at offset 0 onwards.
    ring->writePos = kBufferCapacity - samplesBeforeEnd * 4; // as if that much had been written
    ring->readPos[0] = ring->writePos;
    writeRamp(*ring, 1000, 25);

    // The position runs on past the capacity instead of wrapping; only the offset into `data`
    // wraps. Otherwise a full ring could not be told from an empty one.
    EXPECT_EQ(ring->writePos, kBufferCapacity + 15 * 4);
    std::uint32_t value = 0;
    std::memcpy(&value, ring->data + kBufferCapacity - 4, 4);
    EXPECT_EQ(value, 1009u) << "last sample before the end";
    std::memcpy(&value, ring->data, 4);
    EXPECT_EQ(value, 1010u) << "first sample after the wrap";
    std::memcpy(&value, ring->data + 14 * 4, 4);
    EXPECT_EQ(value, 1024u);
}

// The writer's drop-oldest rule: which read positions move, and where to.
struct PushCase {
    const char* why;
    std::uint64_t writePos;   // before the write
    std::uint64_t readPos;    // of slot 3 before the write
    bool slotInUse;           // slot 3's mask bit
    std::size_t length;       // of the write
    std::uint64_t expected;   // slot 3's read position after the write
};

class DropOldest : public testing::TestWithParam<PushCase> {};

TEST_P(DropOldest, PushesOnlyReadersThatWouldLoseUnreadBytes) {
    const PushCase& c = GetParam();
    auto ring = makeRing();
    // Positions alone decide who is pushed, so no earlier bytes need to exist in the data area.
    ring->writePos = c.writePos;
    ring->readPos[0] = c.writePos; // the device keeps up
    ring->readPos[3] = c.readPos;
    if (c.slotInUse) {
        // Added with OR so that the device's bit stays set and slot 0 remains subject to the same
        // rule.
        ring->slotMask |= 1u << 3;
    }
    std::vector<std::uint8_t> bytes(c.length, 1);
    writeSharedAudioBuffer(*ring, bytes.data(), c.length);
    EXPECT_EQ(ring->readPos[3], c.expected) << c.why;
    // The device is behind by just the length of this write, which no case makes larger than the
    // capacity.
    EXPECT_EQ(ring->readPos[0], c.writePos) << "a reader within the capacity is untouched";
}

constexpr std::uint64_t k2s = 2 * 48000 * 2 * 4; // more than 2 s of stereo 48 kHz: 768,000 bytes

// A slot is pushed when its backlog plus the new length exceeds the capacity. A backlog of 1000
// with capacity - 1000 new bytes is exactly full and stays; one byte more makes it capacity + 1
// and moves the slot by one. For the slot at 5000 with the writer at 0, an unsigned difference
// would be enormous, so being ahead must be ruled out before the backlog is compared.
INSTANTIATE_TEST_SUITE_P(Cases, DropOldest, testing::Values(
    PushCase{"within the capacity after the write", 10 * kBufferCapacity, 10 * kBufferCapacity - 1000, true, 1000, 10 * kBufferCapacity - 1000},
    PushCase{"exactly full after the write", 10 * kBufferCapacity, 10 * kBufferCapacity - 1000, true, kBufferCapacity - 1000, 10 * kBufferCapacity - 1000},
    PushCase{"one byte too many: pushed by one", 10 * kBufferCapacity, 10 * kBufferCapacity - 1000, true, kBufferCapacity - 999, 10 * kBufferCapacity - 999},
    PushCase{"stopped for over 2 s: pushed to exactly writePos - capacity", 5 * kBufferCapacity, 5 * kBufferCapacity - k2s, true, 38400, 5 * kBufferCapacity + 38400 - kBufferCapacity},
    PushCase{"already more than the capacity behind (a stale store): pushed, no unsigned wrap", 10 * kBufferCapacity, 8 * kBufferCapacity, true, 4, 9 * kBufferCapacity + 4},
    PushCase{"ahead of the writer after a reset: nothing unread, left alone", 0, 5000, true, 4096, 5000},
    PushCase{"slot not in use: never pushed", 10 * kBufferCapacity, 0, false, 4096, 0}), test::caseName<PushCase>);

TEST(SharedAudioBuffer, ResetForCaptureZeroesPositionsAndFormat) {
    auto ring = makeRing();
    writeRamp(*ring, 0, 100);
    publishSharedAudioFormat(*ring, 48000, 2);
    // Slot 5's mask bit is not set, so the zero expected below shows that a reset clears read
    // positions whether or not the slot is in use.
    ring->readPos[5] = 80;
    // Records the current write position, 100 samples or 400 bytes, and returns it. It also gives
    // the reset a non-zero value to clear.
    EXPECT_EQ(storeFinalWritePos(*ring), 400u);
    EXPECT_EQ(ring->finalWritePos, 400u);

    resetSharedAudioBufferForCapture(*ring);
    EXPECT_EQ(ring->writePos, 0u);
    EXPECT_EQ(ring->finalWritePos, 0u);
    EXPECT_EQ(ring->readPos[5], 0u);
    EXPECT_EQ(ring->sampleRate, 0u);
    EXPECT_EQ(ring->channels, 0u);
}

TEST(SharedAudioBuffer, HeartbeatIncrementsAndWraps) {
    auto ring = makeRing();
    EXPECT_EQ(beatSharedAudioBuffer(*ring), 1u);
    // Unsigned overflow is well defined: the next beat is 0. A watcher must therefore look for a
    // changed value, not a larger one.
    ring->heartbeat = 0xFFFFFFFFu;
    EXPECT_EQ(beatSharedAudioBuffer(*ring), 0u);
}

struct FormatCase {
    const char* why;
    std::uint32_t rate, channels;
    std::uint32_t expectedRate, expectedChannels;
};

class ReaderFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(ReaderFormat, NeverTrustsTheHeader) {
    const FormatCase& c = GetParam();
    auto ring = makeRing();
    publishSharedAudioFormat(*ring, c.rate, c.channels);
    // Whatever the header holds, callers get 1 to 16 channels and a rate that is either 0 or
    // within 8000 to 384000.
    const RingFormat format = ringFormat(*ring);
    EXPECT_EQ(format.sampleRate, c.expectedRate) << c.why;
    EXPECT_EQ(format.channels, c.expectedChannels) << c.why;
    // Samples take 4 bytes, so stereo frames are 8 bytes and the widest are 64. As the channel
    // count is never 0, neither is the frame size, and dividing by it stays defined.
    EXPECT_EQ(format.frameBytes(), c.expectedChannels * 4u) << c.why;
}

// Zero is handled apart from clamping: rate 0 stays 0 to mean idle instead of rising to 8000, and
// 0 channels become 2, not 1. The other rows sit on or one step beyond a limit, such as 7999 and
// 384001.
INSTANTIATE_TEST_SUITE_P(Cases, ReaderFormat, testing::Values(
    FormatCase{"idle: rate 0 stays 0, channels 0 read as 2", 0, 0, 0, 2},
    FormatCase{"stereo 48 kHz", 48000, 2, 48000, 2},
    FormatCase{"mono", 44100, 1, 44100, 1},
    FormatCase{"16 channels is the most", 96000, 16, 96000, 16},
    FormatCase{"17 channels clamped", 48000, 17, 48000, 16},
    FormatCase{"huge channel count clamped", 48000, 0xFFFFFFFFu, 48000, 16},
    FormatCase{"rate below 8 kHz clamped", 7999, 2, 8000, 2},
    FormatCase{"rate above 384 kHz clamped", 384001, 2, 384000, 2}), test::caseName<FormatCase>);

} // namespace
} // namespace quavermint
