/*
 * Drives a PlaybackWatcher against a simulated sound world and checks which process objects it
 * reports as playing, when it calls back, and which listeners it leaves registered. Each test
 * changes the world, settles so that the change reaches the watcher through the queue, then
 * compares playing(), the callback count or the world's listener count. Changes made before the
 * watcher exists are drained first, so they test what the constructor reads; later ones test the
 * notification path.
 */
#include "platform/capture/PlaybackWatcher.h"

#include "platform/hal/sim/SimWorld.h"
#include "platform/os/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace quavermint {
namespace {

using hal::ObjectId;
using hal::sim::DeviceSpec;
using hal::sim::ProcessSpec;
using Objects = std::vector<ObjectId>;

// The watcher on a queue the test drives: a notification has been handled once
// drainNotifications() and runPending() have returned.
class PlaybackWatcherTest : public testing::Test {
protected:
    PlaybackWatcherTest()
    {
        world.setDefaultOutput(world.addDevice(DeviceSpec::output("Speakers", "sim.speakers")));
    }

    ObjectId add(std::int32_t pid, const std::string& bundleId, bool playing)
    {
        ProcessSpec spec;
        spec.pid = pid;
        spec.bundleId = bundleId;
        spec.playing = playing;
        return world.addProcess(spec);
    }

    // The callback captures the fixture and counts in changes, so a watcher must not outlive the
    // test; each test holds it in a local.
    std::unique_ptr<PlaybackWatcher> makeWatcher()
    {
        return std::make_unique<PlaybackWatcher>(world, queue, [this] { ++changes; });
    }

    // Draining comes first because it can put work on the queue; in the reverse order that work
    // would still be pending when the checks run.
    void settle()
    {
        world.drainNotifications();
        queue->runPending();
    }

    hal::sim::SimWorld world;
    std::shared_ptr<os::ManualExecutor> queue = std::make_shared<os::ManualExecutor>();
    std::atomic<int> changes{0};
};

TEST_F(PlaybackWatcherTest, IsFilledWhenTheConstructorReturns)
{
    const ObjectId spotify = add(10, "com.spotify.client", true);
    add(11, "org.videolan.vlc", false);
    world.drainNotifications();
    auto watcher = makeWatcher();
    EXPECT_EQ(watcher->playing(), Objects{spotify});
}

TEST_F(PlaybackWatcherTest, APlayerThatStartsIsAddedWithinOneNotification)
{
    const ObjectId vlc = add(11, "org.videolan.vlc", false);
    world.drainNotifications();
    auto watcher = makeWatcher();
    // The count is compared with a reading taken after construction, not with zero, and one or
    // more further callbacks pass.
    const int before = changes.load();
    world.setPlaying(vlc, true);
    settle();
    EXPECT_EQ(watcher->playing(), Objects{vlc});
    EXPECT_GT(changes.load(), before);
}

TEST_F(PlaybackWatcherTest, ANewProcessIsWatchedFromItsFirstAppearance)
{
    auto watcher = makeWatcher();
    // Added silent after the watcher exists, so the later start is noticed only if the first
    // settle made the watcher follow this process.
    const ObjectId late = add(12, "com.spotify.client", false);
    settle();
    EXPECT_TRUE(watcher->playing().empty());
    world.setPlaying(late, true);
    settle();
    EXPECT_EQ(watcher->playing(), Objects{late});
}

TEST_F(PlaybackWatcherTest, OurOwnProcessesNeverCount)
{
    // One is playing before construction and the other starts afterwards, so both the initial fill
    // and the update path must leave them out.
    const ObjectId own = add(20, "com.quavermint.daemon", true);
    const ObjectId app = add(21, "com.quavermint.app", false);
    world.drainNotifications();
    auto watcher = makeWatcher();
    world.setPlaying(app, true);
    settle();
    EXPECT_TRUE(watcher->playing().empty());
    (void)own;
}

TEST_F(PlaybackWatcherTest, QuittingWhilePlayingCallsBackQuittingWhileSilentDoesNot)
{
    const ObjectId playing = add(30, "com.spotify.client", true);
    const ObjectId silent = add(31, "org.videolan.vlc", false);
    world.drainNotifications();
    auto watcher = makeWatcher();

    int before = changes.load();
    world.removeProcess(silent);
    settle();
    EXPECT_EQ(changes.load(), before) << "a silent process went: nothing changed";

    // Read again so that the second removal is measured on its own.
    before = changes.load();
    world.removeProcess(playing);
    settle();
    EXPECT_TRUE(watcher->playing().empty());
    EXPECT_GT(changes.load(), before);
}

TEST_F(PlaybackWatcherTest, AnUnreadableRunningStateCountsAsNotPlaying)
{
    const ObjectId player = add(40, "com.spotify.client", true);
    // The process is set to playing, so only the failed read can keep it off the list. The failure
    // must be in place before the constructor runs.
    world.failCall(hal::sim::SimCall::getProperty, hal::Status::unspecified,
                   {.object = player, .selector = hal::Selector::processIsRunningOutput, .scope = {}});
    world.drainNotifications();
    auto watcher = makeWatcher();
    EXPECT_TRUE(watcher->playing().empty());
}

TEST_F(PlaybackWatcherTest, DestructionRemovesEveryListenerAndNothingRunsAfterIt)
{
    add(50, "com.spotify.client", true);
    const ObjectId other = add(51, "org.videolan.vlc", false);
    world.drainNotifications();
    const std::size_t listenersBefore = world.liveListeners();
    auto watcher = makeWatcher();
    EXPECT_GT(world.liveListeners(), listenersBefore);
    watcher.reset();
    EXPECT_EQ(world.liveListeners(), listenersBefore);

    // The silent player starts after the watcher is gone; settling would run any callback still
    // registered or queued.
    const int before = changes.load();
    world.setPlaying(other, true);
    settle();
    EXPECT_EQ(changes.load(), before);
}

TEST_F(PlaybackWatcherTest, AGoneProcessLeavesNoListenersBehind)
{
    auto watcher = makeWatcher();
    // Taken with the watcher alive, so its standing listeners are in the baseline and only those
    // added for the brief process must go.
    const std::size_t listenersBefore = world.liveListeners();
    const ObjectId brief = add(60, "com.spotify.client", true);
    settle();
    EXPECT_GT(world.liveListeners(), listenersBefore);
    world.removeProcess(brief);
    settle();
    EXPECT_EQ(world.liveListeners(), listenersBefore);
}

} // namespace
} // namespace quavermint
