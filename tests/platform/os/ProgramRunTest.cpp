// Running a helper program to its end: exit codes, captured output, and the ways a run can fail.
#include "platform/os/ProgramRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace quavermint::os {
namespace {

using namespace std::chrono_literals;

// The helper program most of these tests run; its options tell it what to print and how to end.
const std::string kAgent = QM_TEST_AGENT;

TEST(ProgramRun, CapturesOutputAndErrorWithTheExitCode) {
    const ProgramRun run = runProgram({kAgent, "--out", "to out", "--err", "to err", "--exit", "3"}, 5000ms);

    EXPECT_EQ(run.end, ProgramRun::End::exited);
    EXPECT_EQ(run.exitCode, 3);
    // Standard output and standard error end up in one string, here in the order they were
    // written.
    EXPECT_EQ(run.output, "to out\nto err\n");
}

TEST(ProgramRun, ArgumentsReachTheProgramUnsplit) {
    // A shell would split this text, run the substitution and expand the star; one argument has to
    // arrive as one.
    const ProgramRun run = runProgram({kAgent, "--out", "two words; $(no shell) *"}, 5000ms);

    EXPECT_TRUE(run.exitedWith(0));
    EXPECT_EQ(run.output, "two words; $(no shell) *\n");
}

TEST(ProgramRun, AProgramThatHangsIsKilledAtTheDeadline) {
    const auto start = std::chrono::steady_clock::now();
    // The helper ignores SIGTERM, so a polite request would not end it at the 200 ms deadline.
    const ProgramRun run = runProgram({kAgent, "--stay", "--ignore-term"}, 200ms);

    EXPECT_EQ(run.end, ProgramRun::End::timedOut);
    EXPECT_FALSE(run.exitedWith(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ProgramRun, ASignalledEndIsNotAnExit) {
    const ProgramRun run = runProgram({kAgent, "--kill-self"}, 5000ms);

    EXPECT_EQ(run.end, ProgramRun::End::signalled);
    EXPECT_EQ(run.signal, SIGKILL);
}

TEST(ProgramRun, AMissingProgramDoesNotStart) {
    EXPECT_EQ(runProgram({"/nonexistent/launchctl", "print"}, 5000ms).end, ProgramRun::End::failedToStart);
    EXPECT_EQ(runProgram({"qm_test_agent"}, 5000ms).end, ProgramRun::End::failedToStart) << "no PATH lookup";
    // An empty command has no program to name and must fail like a missing one.
    EXPECT_EQ(runProgram({}, 5000ms).end, ProgramRun::End::failedToStart);
}

TEST(ProgramRun, OurDescriptorsAreNotPassedOn) {
    // No close-on-exec, as careless libraries do; well above what ls opens for itself.
    const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // F_DUPFD returns the lowest free number from 50 up and clears close-on-exec on the copy, so a
    // plain exec would hand it to the child.
    const int leaky = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(leaky, 50);
    const ProgramRun run = runProgram({"/bin/ls", "/proc/self/fd"}, 5000ms);
    ::close(leaky);

    EXPECT_TRUE(run.exitedWith(0));
    // The newlines on both sides make the number match as a whole line, so 50 is not found inside
    // 150.
    EXPECT_EQ(run.output.find("\n" + std::to_string(leaky) + "\n"), std::string::npos) << run.output;
}

} // namespace
} // namespace quavermint::os
