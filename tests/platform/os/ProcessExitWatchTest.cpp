// Learning that watched processes ended, with real child processes: the watch's descriptor turns
// readable at the end (before the child is reaped), each end is reported once, and a process that
// is gone or cannot be named is refused.
#include "platform/os/ProcessExitWatch.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace quavermint::os {
namespace {

using SpawnedChild = test::ChildProcess;

// Ten minutes outlast the tests by far, so a child ends when a test signals it and not by itself.
std::unique_ptr<SpawnedChild> sleeper()
{
    SpawnedChild::Options options;
    options.args = {"sleep", "600"};
    return std::make_unique<SpawnedChild>(std::move(options));
}

std::uint32_t pidOf(const SpawnedChild& child) { return static_cast<std::uint32_t>(child.pid()); }

// The timeout only keeps a broken test from hanging.
bool turnsReadable(int fd, int timeoutMs = 30000)
{
    pollfd entry{fd, POLLIN, 0};
    // A timeout gives 0 and an error gives -1, so both count as not readable, as does an event
    // without POLLIN.
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

// A zero timeout makes poll() report the present state without waiting.
bool readableNow(int fd) { return turnsReadable(fd, 0); }

TEST(ProcessExitWatch, TheEndOfAWatchedProcessWakesTheDescriptorAndIsReportedOnce)
{
    ProcessExitWatch watch;
    const auto child = sleeper();
    ASSERT_TRUE(watch.watch(pidOf(*child)));
    EXPECT_FALSE(readableNow(watch.descriptor()));
    // Taking when nothing has ended is allowed and must return at once.
    EXPECT_TRUE(watch.takeEnded().empty());

    ASSERT_TRUE(child->signal(SIGKILL)); // ended, and not reaped yet
    ASSERT_TRUE(turnsReadable(watch.descriptor()));
    EXPECT_EQ(watch.takeEnded(), std::vector<std::uint32_t>{pidOf(*child)});

    // Taking the end must also quiet the descriptor, or a loop polling it would keep waking for a
    // process already reported.
    EXPECT_FALSE(readableNow(watch.descriptor()));
    EXPECT_TRUE(watch.takeEnded().empty());
}

TEST(ProcessExitWatch, OnlyTheProcessThatEndedIsReportedAndTheOthersStayWatched)
{
    ProcessExitWatch watch;
    const auto first = sleeper();
    const auto second = sleeper();
    ASSERT_TRUE(watch.watch(pidOf(*first)));
    ASSERT_TRUE(watch.watch(pidOf(*second)));
    // The second call must not register the process twice; the list below holds its pid once.
    EXPECT_TRUE(watch.watch(pidOf(*second))) << "watching twice is watching";

    ASSERT_TRUE(second->signal(SIGKILL));
    ASSERT_TRUE(turnsReadable(watch.descriptor()));
    EXPECT_EQ(watch.takeEnded(), std::vector<std::uint32_t>{pidOf(*second)});

    ASSERT_TRUE(first->signal(SIGKILL));
    ASSERT_TRUE(turnsReadable(watch.descriptor()));
    EXPECT_EQ(watch.takeEnded(), std::vector<std::uint32_t>{pidOf(*first)});
}

TEST(ProcessExitWatch, AfterClearAnEndIsNoLongerReported)
{
    ProcessExitWatch watch;
    const auto child = sleeper();
    ASSERT_TRUE(watch.watch(pidOf(*child)));
    watch.clear();

    ASSERT_TRUE(child->signal(SIGKILL));
    // Waits until the child is really gone. Without this the checks below could pass merely
    // because the signal had not taken effect yet.
    ASSERT_TRUE(child->waitExit().has_value());
    EXPECT_FALSE(readableNow(watch.descriptor()));
    EXPECT_TRUE(watch.takeEnded().empty());
}

TEST(ProcessExitWatch, ProcessesThatAreGoneOrCannotBeNamedAreRefused)
{
    const auto reaped = sleeper();
    ASSERT_TRUE(reaped->signal(SIGKILL));
    ASSERT_TRUE(reaped->waitExit().has_value());

    ProcessExitWatch watch;
    // Zero names no single process and the reaped pid no longer exists. The last two do not fit a
    // pid_t: with 32 bits they would turn negative, 0xFFFFFFFF into -1.
    for (const std::uint32_t pid : {0u, pidOf(*reaped), static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()) + 1u,
                                    0xFFFFFFFFu}) {
        EXPECT_FALSE(watch.watch(pid)) << pid;
    }
    EXPECT_FALSE(readableNow(watch.descriptor()));
}

TEST(ProcessExitWatch, AProcessWithoutAHandleIsRefused)
{
    // Replaces the step that opens a handle for a pid with one that fails each time.
    ProcessExitWatch watch([](std::uint32_t) { return -1; });
    // The temporary child lives until the end of this statement, so the refusal is due to the
    // missing handle and not to a dead process.
    EXPECT_FALSE(watch.watch(pidOf(*sleeper())));
}

} // namespace
} // namespace quavermint::os
