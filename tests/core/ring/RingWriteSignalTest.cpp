// The ring's write signal: a reader asleep on it wakes when the writer writes, through a second
// mapping of the same object (as a reader in another process maps it); a wait with nothing written
// ends at its time-out; the writer's waiter count is left as it was found.
#include "core/ring/RingWriteSignal.h"
#include "core/ring/SharedRingMapping.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

class RingWriteSignalTest : public testing::Test {
protected:
    void SetUp() override {
        writer = SharedRingMapping::create(name);
        reader = SharedRingMapping::open(name);
        ASSERT_TRUE(writer && reader);
        ASSERT_NE(writer.get(), reader.get()) << "two mappings, as in two processes";
    }
    void TearDown() override { SharedRingMapping::unlink(name); }

    const std::string name = "/qm-test-write-signal-" + std::to_string(::getpid());
    SharedRingMapping writer;
    SharedRingMapping reader;
};

TEST_F(RingWriteSignalTest, ASleepingReaderWakesWhenTheWriterWrites) {
    const std::uint32_t seen = loadWriteSignal(*reader);
    std::atomic<bool> woke{false};
    // A lost wake-up would hold the reader for the whole minute and fail the test's time limit.
    std::thread sleeper([&] { woke = waitForSharedAudioWrite(*reader, seen, 60s); });
    while (loadWriteWaiters(*writer) == 0) {
        std::this_thread::yield();
    }
    const float samples[4] = {0.5f, -0.5f, 0.25f, -0.25f};
    writeSharedAudioBuffer(*writer, samples, sizeof samples);
    signalSharedAudioWrite(*writer);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(loadWriteSignal(*reader), seen + 1);
    EXPECT_EQ(loadWriteWaiters(*writer), 0u);
}

TEST_F(RingWriteSignalTest, AWriteBeforeTheWaitEndsItAtOnce) {
    const std::uint32_t seen = loadWriteSignal(*reader);
    signalSharedAudioWrite(*writer);
    EXPECT_TRUE(waitForSharedAudioWrite(*reader, seen, 60s));
}

TEST_F(RingWriteSignalTest, AQuietRingEndsTheWaitAtItsTimeOut) {
    const std::uint32_t seen = loadWriteSignal(*reader);
    EXPECT_FALSE(waitForSharedAudioWrite(*reader, seen, 1ms));
    EXPECT_FALSE(waitForSharedAudioWrite(*reader, seen, 0ms));
    EXPECT_EQ(loadWriteWaiters(*writer), 0u);
}

TEST_F(RingWriteSignalTest, ANewRingStartsWithTheSignalAndItsWaitersAtZero) {
    EXPECT_EQ(loadWriteSignal(*reader), 0u);
    EXPECT_EQ(loadWriteWaiters(*reader), 0u);
    EXPECT_TRUE(reader.layoutMatches()) << "the words sit in the header's spare room: the layout is unchanged";
}

} // namespace
} // namespace quavermint
