/*
 * Drives the slot life cycle of an in-process ring: a reader claims a slot, keeps its heartbeat
 * stamped, and then releases it or loses it to a later claim. Slot state lives in three shared
 * places, the mask bit, the heartbeat and the read position, while each RingReader carries its own
 * slot number, stamp and cursor. A stamp or release succeeds while the reader's stamp still agrees
 * with the shared heartbeat, so the order of claims and stamps decides every outcome. Time is
 * passed in as plain seconds, so no test has to sleep.
 */
#include "core/ring/RingReaderSlot.h"

#include "core/ring/RingTestSupport.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint {
namespace {

using test::makeRing;
using test::writeRamp;

// Must not be 0, which marks a slot as unstamped, and leaves room for the largest offset used
// here: 5000 + 30000 still fits in 16 bits.
constexpr std::uint16_t kT0 = 5000;

TEST(RingReaderSlot, ClaimTakesTheLowestFreeSlotAndStartsAtThePresent) {
    auto ring = makeRing();
    writeRamp(*ring, 0, 300);
    const RingReader first = claimReaderSlot(*ring, kT0);
    const RingReader second = claimReaderSlot(*ring, kT0);
    EXPECT_EQ(first.slot, 1) << "slot 0 is the device's and is never claimed";
    EXPECT_EQ(second.slot, 2);
    EXPECT_EQ(ring->slotMask, 0b111u);
    EXPECT_EQ(ring->slotHeartbeat[1], kT0);
    // 300 samples of 4 bytes put the writer at 1200, and a new reader starts there rather than at
    // 0.
    EXPECT_EQ(first.cursor, 1200u);
    EXPECT_EQ(ring->readPos[1], 1200u) << "no backlog";
}

TEST(RingReaderSlot, ClaimFillsAGapLeftByARelease) {
    auto ring = makeRing();
    std::vector<RingReader> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(claimReaderSlot(*ring, kT0));
    }
    // Slot 0 is not handed out, so readers[1] holds slot 2. Freeing it clears bit 2 and leaves
    // bits 0, 1 and 3, hence 0b1011 below.
    EXPECT_TRUE(releaseReaderSlot(*ring, readers[1]));
    EXPECT_EQ(ring->slotHeartbeat[2], 0u);
    EXPECT_EQ(ring->slotMask, 0b1011u);
    EXPECT_FALSE(readers[1].holdsSlot());
    EXPECT_EQ(claimReaderSlot(*ring, kT0).slot, 2);
}

// Every claimable slot taken and stamped at kT0; slot 9's holder stops stamping.
struct TakeoverCase {
    const char* why;
    std::uint16_t slot9Stamp;
    std::uint16_t now;
    int expected;
};

class Takeover : public testing::TestWithParam<TakeoverCase> {};

TEST_P(Takeover, OnlyAHeartbeatOlderThan60SecondsIsTakenOver) {
    const TakeoverCase& c = GetParam();
    auto ring = makeRing();
    std::vector<RingReader> readers;
    // Fifteen claims take slots 1 to 15. With the device's bit the mask is then full, so a further
    // claim can succeed only by takeover.
    for (int i = 0; i < 15; ++i) {
        readers.push_back(claimReaderSlot(*ring, kT0));
    }
    writeRamp(*ring, 0, 10);
    for (RingReader& reader : readers) {
        // Stamping everyone else at the present leaves slot 9 as the one possible candidate, so a
        // result of -1 speaks for its age alone.
        stampReaderSlot(*ring, reader, reader.slot == 9 ? c.slot9Stamp : c.now);
    }
    const RingReader claimed = claimReaderSlot(*ring, c.now);
    EXPECT_EQ(claimed.slot, c.expected) << c.why;
    if (claimed.holdsSlot()) {
        EXPECT_EQ(ring->slotHeartbeat[9], c.now) << c.why;
        // Ten samples are 40 bytes: the new holder starts at the writer's position, not at the 0
        // where the old holder stood.
        EXPECT_EQ(claimed.cursor, 40u) << c.why;
        EXPECT_EQ(ring->slotMask, 0xFFFFu) << "the mask bit stays set";
    }
}

// Ages are differences modulo 65536. From 65530 to 20 is 26 seconds, still recent, while from
// 65500 to 30 is 66 seconds, past the limit of 60. A plain signed comparison would get both wrap
// cases wrong.
INSTANTIATE_TEST_SUITE_P(Cases, Takeover, testing::Values(
    TakeoverCase{"stamped 61 s ago: taken over", kT0, kT0 + 61, 9},
    TakeoverCase{"stamped exactly 60 s ago: not stale yet", kT0, kT0 + 60, -1},
    TakeoverCase{"fresh: nothing to take", kT0 + 100, kT0 + 100, -1},
    TakeoverCase{"stamped just before the 16-bit counter wrapped: recent", 65530, 20, -1},
    TakeoverCase{"stale across the wrap", 65500, 30, 9}), test::caseName<TakeoverCase>);

TEST(RingReaderSlot, ASlotWhoseHeartbeatIsZeroIsNeverTakenOver) {
    auto ring = makeRing();
    for (int i = 0; i < 15; ++i) {
        claimReaderSlot(*ring, kT0);
    }
    ring->slotHeartbeat[4] = 0; // marked in use, never stamped
    EXPECT_EQ(claimReaderSlot(*ring, kT0 + 30000).slot, 1) << "slot 1 is stale; 4 is skipped only for its 0";
    // With the other slots fresh, slot 4 is the only one left to consider. Taken as a time, its 0
    // would be 35000 seconds old, so the -1 shows that zero is tested before age.
    for (int slot = 1; slot < 16; ++slot) {
        if (slot != 4) {
            ring->slotHeartbeat[slot] = kT0 + 30000;
        }
    }
    EXPECT_EQ(claimReaderSlot(*ring, kT0 + 30000).slot, -1);
}

TEST(RingReaderSlot, OldHolderCannotStampOrReleaseASlotThatWasTakenOver) {
    auto ring = makeRing();
    std::vector<RingReader> readers;
    for (int i = 0; i < 15; ++i) {
        readers.push_back(claimReaderSlot(*ring, kT0));
    }
    RingReader& old = readers.front(); // slot 1, never stamps again
    // Keeps slots 2 to 15 fresh, so the next claim has to take slot 1.
    for (std::size_t i = 1; i < readers.size(); ++i) {
        stampReaderSlot(*ring, readers[i], kT0 + 100);
    }
    const RingReader successor = claimReaderSlot(*ring, kT0 + 100);
    ASSERT_EQ(successor.slot, 1);

    // A failed stamp makes the reader forget its slot. Working on a copy leaves `old` with its
    // slot number and outdated stamp, so the release below really tries to free slot 1.
    RingReader late = old;
    EXPECT_FALSE(stampReaderSlot(*ring, late, kT0 + 101)) << "the old holder learns it lost the slot";
    EXPECT_FALSE(late.holdsSlot());
    EXPECT_FALSE(releaseReaderSlot(*ring, old)) << "its release must not free the successor's slot";
    EXPECT_EQ(ring->slotMask & 0b10u, 0b10u);
    EXPECT_EQ(ring->slotHeartbeat[1], kT0 + 100);
}

TEST(RingReaderSlot, TheDeviceSlotIsNeverClaimedStampedOrFreed) {
    auto ring = makeRing();
    RingReader device = deviceSlotReader(*ring);
    EXPECT_EQ(device.slot, kDeviceSlot);
    // Succeeds without writing anything: the device's heartbeat stays 0, so the caller needs no
    // special case for slot 0.
    EXPECT_TRUE(stampReaderSlot(*ring, device, kT0));
    EXPECT_EQ(ring->slotHeartbeat[0], 0u);
    EXPECT_FALSE(releaseReaderSlot(*ring, device));
    EXPECT_EQ(ring->slotMask, 1u);
}

TEST(RingReaderSlot, StampsAreSecondsModulo65536AndNeverZero) {
    EXPECT_EQ(ringStamp(1000), 1000u);
    EXPECT_EQ(ringStamp(65536 + 7), 7u);
    EXPECT_EQ(ringStamp(65536 * 3), 1u) << "0 means free";
}

// A thread that reads a slot for its holder keeps it alive, but never brings a freed slot back.
TEST(RingReaderSlot, RefreshKeepsAClaimedSlotAliveAndLeavesAFreedOneFree) {
    auto ring = makeRing();
    RingReader reader = claimReaderSlot(*ring, kT0);
    EXPECT_TRUE(refreshSlotHeartbeat(*ring, reader.slot, kT0 + 30));
    EXPECT_EQ(ring->slotHeartbeat[reader.slot], kT0 + 30);
    // The refresh renewed the shared heartbeat but not the `reader` object, which still carries
    // kT0. The holder is rebuilt with the renewed stamp so that its release matches.
    RingReader byHolder{reader.slot, kT0 + 30, reader.cursor};
    ASSERT_TRUE(releaseReaderSlot(*ring, byHolder));
    EXPECT_FALSE(refreshSlotHeartbeat(*ring, reader.slot, kT0 + 31));
    EXPECT_EQ(ring->slotHeartbeat[reader.slot], 0u);
    EXPECT_FALSE(refreshSlotHeartbeat(*ring, 0, kT0)) << "the device slot is not refreshed";
    EXPECT_FALSE(refreshSlotHeartbeat(*ring, 16, kT0));
    EXPECT_FALSE(refreshSlotHeartbeat(*ring, -1, kT0));
}

} // namespace
} // namespace quavermint
