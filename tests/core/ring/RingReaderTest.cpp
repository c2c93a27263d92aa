/*
 * Writes numbered samples into a ring and reads them back through one claimed slot, so any lost,
 * repeated or misplaced byte shows up as a wrong number. Positions are byte counts that keep
 * growing during a capture, and the offset in the data area follows from them modulo the capacity.
 * Each reader has its position twice, as `cursor` in its RingReader and as `readPos` in the ring,
 * where the writer or a reset may move it. Differences between the two, or from `writePos`, are
 * what a read reports as lost bytes or as a restart.
 */
#include "core/ring/RingReader.h"

#include "core/ring/RingReaderSlot.h"
#include "core/ring/RingTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint {
namespace {

using test::makeRing;
using test::sampleAt;
using test::writeRamp;

// In bytes; the tests divide by 4 to get samples.
constexpr std::uint64_t kCapacity = kRingDataBytes;
constexpr std::uint16_t kNow = 100;

class RingReaderTest : public testing::Test {
protected:
    RingRead read(std::size_t maxBytes, std::size_t frameBytes = 4, std::uint64_t limit = kNoReadLimit) {
        // The size of `out` is what bounds the read. Refilling it with zeros keeps samples from an
        // earlier read from passing as new ones.
        out.assign(maxBytes, std::byte{0});
        return readSharedAudioBuffer(*ring, reader, out, frameBytes, limit);
    }

    // Every sample read holds its stream index, counting from `firstSample`.
    void expectRamp(std::size_t bytes, std::uint64_t firstSample) {
        for (std::size_t i = 0; i < bytes / 4; ++i) {
            // A failed ASSERT leaves only this helper, not the test that called it.
            ASSERT_EQ(sampleAt(out, i), firstSample + i) << "sample " << i;
        }
    }

    // Must stay declared before `reader`, whose initialiser claims a slot in this ring. The ring
    // is still empty then, so each test starts with its cursor at 0.
    std::unique_ptr<SharedAudioBuffer> ring = makeRing();
    RingReader reader = claimReaderSlot(*ring, kNow);
    std::vector<std::byte> out;
};

TEST_F(RingReaderTest, ReadsWhatWasWrittenAndAdvancesItsSlot) {
    writeRamp(*ring, 0, 100);
    const RingRead got = read(4096);
    EXPECT_EQ(got.bytes, 400u);
    EXPECT_EQ(got.lostBytes, 0u);
    EXPECT_FALSE(got.restarted);
    expectRamp(got.bytes, 0);
    EXPECT_EQ(reader.cursor, 400u);
    EXPECT_EQ(ring->readPos[reader.slot], 400u);
    EXPECT_EQ(read(4096).bytes, 0u) << "nothing new";
}

TEST_F(RingReaderTest, ReaderSeesWrapAroundIntact) {
    const std::uint64_t samplesPerRing = kCapacity / 4;
    writeRamp(*ring, 0, samplesPerRing - 10);
    // Draining first leaves the cursor 40 bytes before the end. The next 120 bytes then lie in two
    // pieces, 40 at the end of the data area and 80 at its start.
    ASSERT_EQ(read(kCapacity).bytes, kCapacity - 40);
    writeRamp(*ring, samplesPerRing - 10, 30); // crosses the end of the data area
    const RingRead got = read(4096);
    ASSERT_EQ(got.bytes, 120u);
    expectRamp(got.bytes, samplesPerRing - 10);
}

TEST_F(RingReaderTest, ReadsWholeFramesOnlyAndNoMoreThanAsked) {
    writeRamp(*ring, 0, 10); // 40 bytes: five stereo frames
    RingRead got = read(20, 8);
    EXPECT_EQ(got.bytes, 16u) << "two whole stereo frames fit in 20 bytes";
    expectRamp(got.bytes, 0);
    got = read(4096, 8);
    // The 4 bytes that did not make a frame were not consumed: 40 - 16 leaves 24, three stereo
    // frames starting at sample 4.
    EXPECT_EQ(got.bytes, 24u);
    expectRamp(got.bytes, 4);
}

TEST_F(RingReaderTest, StopsAtTheLimit) {
    writeRamp(*ring, 0, 100);
    // The limit is a position in the stream, not a byte count, which is why repeating the call
    // with 160 yields nothing. Without it the remaining 400 - 160 bytes are readable.
    EXPECT_EQ(read(4096, 4, 160).bytes, 160u);
    EXPECT_EQ(read(4096, 4, 160).bytes, 0u) << "drained up to the final write position";
    EXPECT_EQ(read(4096).bytes, 240u);
}

TEST_F(RingReaderTest, ReportsHowFarTheWriterPushedIt) {
    writeRamp(*ring, 0, 1000);
    writeRamp(*ring, 1000, kCapacity / 4); // a whole capacity more: pushed to 4000
    const RingRead got = read(4096);
    // The writer ends at 4000 + capacity, so the oldest byte left is at 4000. The reader's cursor
    // was still 0, and the gap is the loss; reading resumes at sample 1000.
    EXPECT_EQ(got.lostBytes, 4000u);
    EXPECT_EQ(got.bytes, 4096u);
    expectRamp(got.bytes, 1000);
}

TEST_F(RingReaderTest, MovesItselfUpWhenMoreThanTheCapacityBehind) {
    // A slot the writer did not push (its bit was not visible yet, or a stale store).
    writeRamp(*ring, 0, 500);
    writeRamp(*ring, 500, kCapacity / 4);
    // Undoes the writer's push in both copies of the position, so the read itself has to notice
    // that it is 2000 bytes too far behind.
    ring->readPos[reader.slot] = 0;
    reader.cursor = 0;
    const RingRead got = read(4096);
    EXPECT_EQ(got.lostBytes, 2000u) << "to writePos - capacity exactly";
    EXPECT_EQ(got.bytes, 4096u);
    expectRamp(got.bytes, 500);
}

TEST_F(RingReaderTest, APositionInsideAFrameIsMovedToTheNextWholeFrame) {
    // Five channels: the writer's push lands on writePos - capacity, which is not a frame boundary.
    const std::size_t frame = 20;
    writeRamp(*ring, 0, 5 * 1000);
    ASSERT_EQ(read(20000, frame).bytes, 20000u);
    writeRamp(*ring, 5000, 8); // unread: the next write pushes the slot to 20,032
    writeRamp(*ring, 5008, kCapacity / 4);
    // Guards the setup: 20,032 is 12 bytes into a frame, so the next whole frame starts at 20,040,
    // which is sample 5010. Starting inside a frame would swap the channels around.
    ASSERT_NE(ring->readPos[reader.slot] % frame, 0u);
    const RingRead got = read(400, frame);
    EXPECT_EQ(reader.cursor % frame, 0u);
    EXPECT_EQ((reader.cursor - got.bytes) % frame, 0u);
    expectRamp(got.bytes, (reader.cursor - got.bytes) / 4);
}

TEST_F(RingReaderTest, FollowsANewCaptureThatResetThePositions) {
    writeRamp(*ring, 0, 100);
    ASSERT_EQ(read(4096).bytes, 400u);

    // The engine resets every position, then the new capture writes from 0.
    resetSharedAudioBufferForCapture(*ring);
    writeRamp(*ring, 0, 30);
    const RingRead got = read(4096);
    EXPECT_TRUE(got.restarted);
    EXPECT_EQ(got.lostBytes, 0u);
    EXPECT_EQ(got.bytes, 120u) << "reads the new capture from its start";
    expectRamp(got.bytes, 0);
}

TEST_F(RingReaderTest, AReadPositionAheadOfTheWriterResetsToIt) {
    writeRamp(*ring, 0, 100);
    ASSERT_EQ(read(4096).bytes, 400u);
    // Only the writer moves back here; both copies of the read position stay at 400. An unsigned
    // 40 - 400 would look like a huge backlog, so this case has to be caught before any bytes are
    // counted.
    ring->writePos = 40; // a new capture restarted; our slot not reset (yet)
    const RingRead got = read(4096);
    EXPECT_TRUE(got.restarted);
    EXPECT_EQ(got.bytes, 0u) << "reads nothing this time";
    EXPECT_EQ(ring->readPos[reader.slot], 40u);
    EXPECT_EQ(reader.cursor, 40u);
}

TEST_F(RingReaderTest, AReaderWithoutASlotReadsNothing) {
    writeRamp(*ring, 0, 100);
    RingReader none;
    out.assign(4096, std::byte{0});
    EXPECT_EQ(readSharedAudioBuffer(*ring, none, out, 4).bytes, 0u);
}

TEST_F(RingReaderTest, TheDeviceReadsSlotZeroWhereItStands) {
    writeRamp(*ring, 0, 50);
    RingReader device = deviceSlotReader(*ring);
    // A claim would have started at 200, the present. The device takes over the stored position
    // instead and so gets all 25 stereo frames.
    EXPECT_EQ(device.cursor, 0u);
    out.assign(4096, std::byte{0});
    EXPECT_EQ(readSharedAudioBuffer(*ring, device, out, 8).bytes, 200u);
    EXPECT_EQ(ring->readPos[kDeviceSlot], 200u);
    EXPECT_EQ(ring->slotMask & 1u, 1u);
}

// A reader that read ahead gives back what it did not use.
TEST_F(RingReaderTest, GivesBackWhatItDidNotUse) {
    writeRamp(*ring, 0, 100);
    ASSERT_EQ(read(400).bytes, 400u);
    EXPECT_EQ(giveBackSharedAudioBuffer(*ring, reader, 40), 40u);
    EXPECT_EQ(ring->readPos[reader.slot], 360u);
    const RingRead again = read(4096);
    ASSERT_EQ(again.bytes, 40u);
    // 400 - 40 is 360, and 360 / 4 makes sample 90 the first one read again.
    expectRamp(again.bytes, 90);
}

TEST_F(RingReaderTest, GivesBackNothingOnceTheWriterPushedItForward) {
    writeRamp(*ring, 0, 100);
    ASSERT_EQ(read(400).bytes, 400u);
    writeRamp(*ring, 100, kCapacity / 4);        // fills the ring: nothing unread is lost yet
    writeRamp(*ring, 100 + kCapacity / 4, 100); // laps the reader: its position is pushed
    // The writer now stands at 800 + capacity, so the slot was pushed from 400 to 800. Moving it
    // back would point at overwritten bytes.
    const std::uint64_t pushed = ring->readPos[reader.slot];
    ASSERT_GT(pushed, 400u);
    EXPECT_EQ(giveBackSharedAudioBuffer(*ring, reader, 40), 0u);
    EXPECT_EQ(ring->readPos[reader.slot], pushed);
}

TEST_F(RingReaderTest, GivesBackNeitherBelowZeroNorMoreThanTheCapacityBehindTheWriter) {
    writeRamp(*ring, 0, 10);
    ASSERT_EQ(read(40).bytes, 40u);
    EXPECT_EQ(giveBackSharedAudioBuffer(*ring, reader, 400), 40u) << "not below 0";
    EXPECT_EQ(ring->readPos[reader.slot], 0u);

    writeRamp(*ring, 10, kCapacity / 4 - 10);
    ASSERT_EQ(read(kCapacity).bytes, kCapacity);
    writeRamp(*ring, kCapacity / 4, 4); // 16 bytes more: the oldest 16 are overwritten
    // The reader stands at the capacity and the oldest intact byte is at 16, so the request is cut
    // to the distance between them.
    EXPECT_EQ(giveBackSharedAudioBuffer(*ring, reader, kCapacity), kCapacity - 16);
    EXPECT_EQ(ring->readPos[reader.slot], 16u);
}

} // namespace
} // namespace quavermint
