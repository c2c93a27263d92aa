/*
 * Runs LevelMonitor against a ring that the test itself creates and fills. A test usually starts a
 * capture, builds the monitor, waits until a reader slot is taken and then writes blocks until the
 * expected peaks turn up in AppState. The monitor works on its own while the test polls, so most
 * checks wait up to five seconds, and the shared levels are read under the state's lock.
 */
#include "app/tray/levels/LevelMonitor.h"

#include "driver/TestRing.h"
#include "support/Eventually.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

// The process id keeps test programs running side by side apart, the counter the tests within one
// of them.
std::string uniqueRingName()
{
    static std::atomic<int> counter{0};
    return "/qm-levels-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// The reader slots in use besides the device's slot 0.
std::uint32_t readerSlots(test::TestRing& ring)
{
    // Clears bit 0: a mask of binary 101 becomes 100, and a mask with the device alone becomes 0.
    return loadSlotMask(ring.ring()) & ~1u;
}

class LevelMonitorTest : public testing::Test {
protected:
    LevelMonitorTest() { options.ring = name; }

    LevelPeaks levels()
    {
        // One lock for both values, so the pair comes from the same moment.
        const juce::ScopedLock hold(state.lock);
        return {state.levelLeft, state.levelRight};
    }

    // Writes `frames` frames of constant samples, one value per channel, until the monitor has
    // published them (each block is read as it arrives).
    bool playUntilPublished(test::TestRing& ring, std::vector<float> frame, LevelPeaks expected)
    {
        // Each poll writes a fresh block, since the levels drop back to zero once audio stops.
        // Exact comparison works because a peak is just the magnitude of a constant sample.
        return test::eventually([&] {
            std::vector<float> block;
            for (int i = 0; i < 64; ++i) {
                block.insert(block.end(), frame.begin(), frame.end());
            }
            ring.write(block);
            const LevelPeaks now = levels();
            return now.left == expected.left && now.right == expected.right;
        }, 5s);
    }

    test::LogLineCapture log;
    std::string name = uniqueRingName();
    AppState state;
    LevelMonitorOptions options;
};

TEST_F(LevelMonitorTest, PublishesLeftAndRightPeaksAndTheRingsRate)
{
    test::TestRing ring(name);
    ring.startCapture(44100, 2);
    LevelMonitor monitor(state, options);
    ASSERT_TRUE(test::eventually([&] { return readerSlots(ring) != 0; }, 5s));

    EXPECT_TRUE(playUntilPublished(ring, {0.5f, -0.25f}, {0.5f, 0.25f}));
    const juce::ScopedLock hold(state.lock);
    EXPECT_EQ(state.ringSampleRate, 44100u);
}

TEST_F(LevelMonitorTest, AHeaderWithoutChannelsIsReadAsStereo)
{
    test::TestRing ring(name);
    // Zero channels in the header. The two sides get different values below because a mono reading
    // would show 0.5 on both.
    ring.startCapture(48000, 0);
    LevelMonitor monitor(state, options);
    ASSERT_TRUE(test::eventually([&] { return readerSlots(ring) != 0; }, 5s));
    EXPECT_TRUE(playUntilPublished(ring, {0.5f, 0.125f}, {0.5f, 0.125f}));
}

TEST_F(LevelMonitorTest, MonoGivesBothSidesTheSamePeak)
{
    test::TestRing ring(name);
    ring.startCapture(48000, 1);
    LevelMonitor monitor(state, options);
    ASSERT_TRUE(test::eventually([&] { return readerSlots(ring) != 0; }, 5s));
    EXPECT_TRUE(playUntilPublished(ring, {-0.75f}, {0.75f, 0.75f}));
}

TEST_F(LevelMonitorTest, LevelsFallToZeroWhenTheAudioStops)
{
    test::TestRing ring(name);
    ring.startCapture(48000, 2);
    LevelMonitor monitor(state, options);
    ASSERT_TRUE(test::eventually([&] { return readerSlots(ring) != 0; }, 5s));
    // Sound has to be seen first; otherwise the wait for zero could pass on levels that never
    // rose.
    ASSERT_TRUE(playUntilPublished(ring, {0.5f, 0.5f}, {0.5f, 0.5f}));
    EXPECT_TRUE(test::eventually([&] { return levels().left == 0.0f && levels().right == 0.0f; }, 5s));
}

TEST_F(LevelMonitorTest, WaitsForTheRingToAppear)
{
    options.attachRetry = 20ms;
    // Built before the ring exists, so its first attempt finds nothing and only a retry can
    // attach.
    LevelMonitor monitor(state, options);
    test::TestRing ring(name);
    ring.startCapture(48000, 2);
    EXPECT_TRUE(test::eventually([&] { return readerSlots(ring) != 0; }, 5s));
}

// The service restarted: its old ring's heartbeat froze and a new ring took the name. The monitor
// moves over, freeing its slot in the old ring.
TEST_F(LevelMonitorTest, ReattachesAfterTheHeartbeatFroze)
{
    options.heartbeatStall = 100ms;
    test::TestRing oldRing(name);
    oldRing.startCapture(48000, 2);
    LevelMonitor monitor(state, options);
    ASSERT_TRUE(test::eventually([&] { return readerSlots(oldRing) != 0; }, 5s));

    test::TestRing newRing(name); // unlinks the old name and creates a ring of its own under it
    newRing.startCapture(48000, 2);
    ASSERT_TRUE(test::eventually([&] { return readerSlots(newRing) != 0; }, 5s));
    // Checked without waiting: the old slot must already be free by the time the new one is taken.
    EXPECT_EQ(readerSlots(oldRing), 0u);
    EXPECT_TRUE(log.contains("LevelMonitor: daemon heartbeat stopped \u2014 re-attaching"));
    EXPECT_TRUE(playUntilPublished(newRing, {0.25f, 0.5f}, {0.25f, 0.5f}));
}

TEST_F(LevelMonitorTest, FreesItsSlotWhenDestroyed)
{
    test::TestRing ring(name);
    // The inner scope ends the monitor while the ring lives on. The slot is checked at once, so
    // the destructor must have freed it before returning.
    ring.startCapture(48000, 2);
    {
        LevelMonitor monitor(state, options);
        ASSERT_TRUE(test::eventually([&] { return readerSlots(ring) != 0; }, 5s));
    }
    EXPECT_EQ(readerSlots(ring), 0u);
}

} // namespace
} // namespace quavermint
