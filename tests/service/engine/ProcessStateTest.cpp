#include "service/engine/ProcessState.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quavermint {
namespace {

TEST(ProcessState, RunningProcessesAndOnesWeMayNotSignalCountAsRunning)
{
    EXPECT_EQ(processState(static_cast<std::uint32_t>(::getpid())), ProcessState::running);
    // init belongs to root: signalling it fails with "not permitted" for others, yet it runs.
    EXPECT_EQ(processState(1), ProcessState::running);
}

TEST(ProcessState, PidZeroAndPidsOutsideTheRangeAreGone)
{
    EXPECT_EQ(processState(0), ProcessState::gone);
    // Would be -1 as pid_t: "every process" must never be asked.
    EXPECT_EQ(processState(0xFFFFFFFFu), ProcessState::gone);
}

TEST(ProcessState, AReapedChildIsGone)
{
    std::uint32_t pid = 0;
    {
        test::ChildProcess::Options options;
        options.args = {"/bin/true"};
        test::ChildProcess child(options);
        pid = static_cast<std::uint32_t>(child.pid());
        ASSERT_TRUE(child.waitExit().has_value());
    }
    EXPECT_EQ(processState(pid), ProcessState::gone);
}

} // namespace
} // namespace quavermint
