/*
 * Pins how a ring of interleaved float frames accepts, stores and returns audio, by the returned
 * counts as well as by the content. Counts passed to the ring are in frames, while the vectors are
 * sized in samples, so a stereo buffer holds two floats for each frame. The first cases run on one
 * thread and need no timing; the last one lets a writer and a reader share a ring with no lock
 * around it in the test.
 */
#include "platform/hal/pulse/AudioRing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quavermint::hal::pulse {
namespace {

// No two samples of a ramp are equal, so a swapped channel or a shifted frame breaks the
// comparison: ramp(3, 2, 1) holds 1 to 6, and its first frame is 1, 2.
std::vector<float> ramp(std::uint32_t frames, std::uint32_t channels, float start)
{
    std::vector<float> values(static_cast<std::size_t>(frames) * channels);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = start + static_cast<float>(i);
    }
    return values;
}

TEST(AudioRing, FramesComeOutInOrderAcrossTheWrapAround)
{
    AudioRing ring;
    ring.allocate(2, 8);
    std::vector<float> out(10);
    ASSERT_EQ(ring.write(ramp(5, 2, 0).data(), 5), 5u);
    ASSERT_EQ(ring.read(out.data(), 5), 5u);
    // The ring now starts at frame 5 of 8: the next 6 frames wrap around its end.
    const auto second = ramp(6, 2, 100);
    ASSERT_EQ(ring.write(second.data(), 6), 6u);
    std::vector<float> wrapped(12);
    EXPECT_EQ(ring.read(wrapped.data(), 6), 6u);
    EXPECT_EQ(wrapped, second);
    EXPECT_EQ(ring.readable(), 0u);
}

TEST(AudioRing, AFullRingKeepsWhatFitsAndDropsTheRest)
{
    AudioRing ring;
    ring.allocate(1, 4);
    // Of six frames only 0 to 3 fit. The newest ones are refused rather than the oldest
    // overwritten, which the final comparison confirms.
    EXPECT_EQ(ring.write(ramp(6, 1, 0).data(), 6), 4u);
    EXPECT_EQ(ring.write(ramp(1, 1, 50).data(), 1), 0u);
    std::vector<float> out(4);
    // The request for 10 frames exceeds the 4 that `out` can hold; it stays in bounds because a
    // read stops at what the ring contains.
    EXPECT_EQ(ring.read(out.data(), 10), 4u);
    EXPECT_EQ(out, ramp(4, 1, 0));
}

TEST(AudioRing, ReadAddMixesIntoWhatIsThere)
{
    AudioRing ring;
    ring.allocate(2, 16);
    ring.write(ramp(3, 2, 1).data(), 3);
    std::vector<float> mix(6, 10.0f);
    EXPECT_EQ(ring.readAdd(mix.data(), 3), 3u);
    EXPECT_EQ(mix, (std::vector<float>{11, 12, 13, 14, 15, 16}));
}

TEST(AudioRing, SilenceSkipAndDiscard)
{
    AudioRing ring;
    ring.allocate(1, 16);
    ring.write(ramp(4, 1, 1).data(), 4);
    ring.writeSilence(2);
    // Drops 1, 2 and 3, leaving 4 and the two silent frames. The -1 fill shows that silence is
    // really read out as zeros.
    ring.skip(3);
    std::vector<float> out(3, -1.0f);
    EXPECT_EQ(ring.read(out.data(), 3), 3u);
    EXPECT_EQ(out, (std::vector<float>{4, 0, 0}));
    ring.write(ramp(5, 1, 0).data(), 5);
    ring.discardAll();
    EXPECT_EQ(ring.readable(), 0u);
}

TEST(AudioRing, AnUnallocatedRingTakesAndGivesNothing)
{
    AudioRing ring;
    float sample = 1.0f;
    EXPECT_EQ(ring.write(&sample, 1), 0u);
    EXPECT_EQ(ring.read(&sample, 1), 0u);
    EXPECT_EQ(ring.readable(), 0u);
}

// One producer writes a running count, one consumer checks it arrives whole and in order.
TEST(AudioRing, ProducerAndConsumerOnTwoThreadsNeverTearAFrame)
{
    constexpr std::uint32_t kChannels = 2;
    constexpr std::uint32_t kFrames = 200000;
    AudioRing ring;
    ring.allocate(kChannels, 256);
    std::thread producer([&] {
        std::uint32_t next = 0;
        std::vector<float> chunk(37 * kChannels);
        while (next < kFrames) {
            const std::uint32_t count = std::min<std::uint32_t>(37, kFrames - next);
            for (std::uint32_t i = 0; i < count; ++i) {
                // Both channels carry the frame's number. A float is exact for integers up to
                // 16777216, so 200000 loses nothing.
                chunk[i * kChannels] = chunk[i * kChannels + 1] = static_cast<float>(next + i);
            }
            // Advances by what was accepted only; refused frames are built again in the next
            // round, so a full ring delays the count without leaving a hole.
            next += ring.write(chunk.data(), count);
            std::this_thread::yield();
        }
    });
    std::uint32_t expected = 0;
    std::uint32_t torn = 0;
    std::vector<float> out(64 * kChannels);
    while (expected < kFrames) {
        const std::uint32_t got = ring.read(out.data(), 64);
        for (std::uint32_t i = 0; i < got; ++i, ++expected) {
            torn += out[i * kChannels] != static_cast<float>(expected) || out[i * kChannels + 1] != out[i * kChannels];
        }
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(torn, 0u);
}

} // namespace
} // namespace quavermint::hal::pulse
