// Whether a process has ended, with real processes: a running child, a reaped one, a zombie (which
// signal 0 still reaches) and a check made by another user (EPERM: the process still runs).
#include "platform/os/ProcessLiveness.h"

#include "support/ForeignUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace quavermint::os {
namespace {

using namespace std::chrono_literals;

// A forked child that waits until it is told to end (by closing the pipe).
struct WaitingChild {
    WaitingChild() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            char byte;
            (void)!::read(fds[0], &byte, 1);
            ::_exit(0);
        }
        ::close(fds[0]);
        release = fds[1];
    }
    // Lets the child exit without reaping it: it stays a zombie until reap().
    void endWithoutReaping() {
        ::close(release);
        release = -1;
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); // exited, still unreaped
    }
    void reap() {
        if (release >= 0) {
            ::close(release);
            release = -1;
        }
        if (pid > 0) {
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~WaitingChild() { reap(); }

    pid_t pid = -1;
    int release = -1;
};

TEST(ProcessLiveness, RunningChildRuns) {
    WaitingChild child;
    EXPECT_TRUE(isProcessRunning(static_cast<std::uint32_t>(child.pid)));
}

TEST(ProcessLiveness, ZombieCountsAsEndedThoughSignalZeroReachesIt) {
    WaitingChild child;
    const pid_t pid = child.pid;
    child.endWithoutReaping();
    ASSERT_EQ(::kill(pid, 0), 0) << "signal 0 still reaches a zombie";
    EXPECT_EQ(processStateLetter(static_cast<std::uint32_t>(pid)), 'Z');
    EXPECT_FALSE(isProcessRunning(static_cast<std::uint32_t>(pid)));
}

TEST(ProcessLiveness, ReapedChildHasEnded) {
    WaitingChild child;
    const pid_t pid = child.pid;
    child.reap();
    EXPECT_FALSE(isProcessRunning(static_cast<std::uint32_t>(pid)));
}

TEST(ProcessLiveness, ZeroAndOutOfRangeIdsNameNoProcess) {
    EXPECT_FALSE(isProcessRunning(0));
    EXPECT_FALSE(isProcessRunning(0xffffffffu)) << "would be -1: every process";
    EXPECT_FALSE(isProcessRunning(0x80000000u));
}

TEST(ProcessLiveness, ProcessOfAnotherUserStillRuns) {
    if (!test::canActAsAnotherUser()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const std::uint32_t ours = static_cast<std::uint32_t>(::getpid());
    const pid_t checker = test::startAsAnotherUser([ours] {
        const bool refused = ::kill(static_cast<pid_t>(ours), 0) != 0 && errno == EPERM;
        return !refused ? 2 : isProcessRunning(ours) ? 0 : 1;
    });
    ASSERT_GT(checker, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(checker, &status, 0), checker);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: signal 0 was not refused with EPERM; 1: EPERM read as ended";
}

TEST(ProcessLiveness, StateLetterSurvivesParenthesesInTheCommandName) {
    test::TempDir proc;
    std::filesystem::create_directories(proc / "77");
    std::ofstream(proc / "77" / "stat") << "77 (odd) name) Z 1 77 77 0 -1\n";
    EXPECT_EQ(processStateLetter(77, proc.path()), 'Z');
    std::filesystem::create_directories(proc / "78");
    std::ofstream(proc / "78" / "stat") << "78 (cut";
    EXPECT_EQ(processStateLetter(78, proc.path()), 0);
    EXPECT_EQ(processStateLetter(79, proc.path()), 0) << "no such file";
}

} // namespace
} // namespace quavermint::os
