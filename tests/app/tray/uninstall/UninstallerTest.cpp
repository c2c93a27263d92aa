/*
 * Checks that an uninstaller refuses a second start while a run is in progress, delivers one
 * outcome for each run and can be started again afterwards. The uninstaller calls a fake runner,
 * which blocks on a condition variable until the test releases it, so the test decides how long a
 * run lasts. Outcomes arrive through a callback that appends to a vector guarded by its own mutex.
 * For each run the order is start, wait until the runner has been entered, release it, then wait
 * for the outcome.
 */
#include "app/tray/uninstall/Uninstaller.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quavermint::test {
namespace {

using uninstall::UninstallOutcome;

// A runner that holds pkexec "open" until the test lets it end with 126.
class GatedRunner {
public:
    os::ProgramRun operator()(const std::vector<std::string>&) {
        std::unique_lock lock(mutex_);
        ++runs_;
        started_.notify_all();
        // The predicate also covers a release that comes before this wait begins, so no wake-up
        // can be lost.
        released_.wait(lock, [this] { return open_; });
        // Closes the gate again, so that the next run blocks until it gets a release of its own.
        open_ = false;
        os::ProgramRun run;
        run.end = os::ProgramRun::End::exited;
        run.exitCode = 126;
        return run;
    }
    void waitForRuns(int runs) {
        // The argument is the total since construction, not a number of further runs: the test
        // passes 1 for the first run and 2 for the second.
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return runs_ >= runs; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable started_, released_;
    int runs_ = 0;
    bool open_ = false;
};

TEST(Uninstaller, RunsOneAtATimeAndHandsEachOutcomeOver) {
    TempDir dir{"qm-uninstaller"};
    uninstall::UninstallPaths paths;
    paths.script = dir / "uninstall";
    std::ofstream(paths.script) << "#!/bin/sh\n";
    ::chmod(paths.script.c_str(), 0755);
    // The script was just created by this process, so its owner is the current user.
    paths.trustedOwner = ::getuid();

    GatedRunner gate;
    // The gate, this mutex, the condition variable and the vector are declared before the
    // uninstaller, whose callbacks refer to them, so they are destroyed after it.
    std::mutex mutex;
    std::condition_variable delivered;
    std::vector<UninstallOutcome> outcomes;
    uninstall::Uninstaller uninstaller(
        paths, [&](const std::vector<std::string>& args) { return gate(args); },
        [&](const UninstallOutcome& outcome) {
            std::lock_guard lock(mutex);
            outcomes.push_back(outcome);
            delivered.notify_all();
        });

    ASSERT_TRUE(uninstaller.start());
    gate.waitForRuns(1);
    EXPECT_FALSE(uninstaller.start()) << "a second click while pkexec waits starts nothing";
    EXPECT_TRUE(uninstaller.isRunning());
    gate.release();
    {
        std::unique_lock lock(mutex);
        delivered.wait(lock, [&] { return outcomes.size() == 1; });
    }
    // The outcome may be delivered while isRunning still answers true, so the test waits for the
    // flag as well before it expects a new start to succeed.
    while (uninstaller.isRunning()) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(uninstaller.start()) << "once it ended, the next click runs again";
    gate.waitForRuns(2);
    gate.release();
    std::unique_lock lock(mutex);
    delivered.wait(lock, [&] { return outcomes.size() == 2; });
    EXPECT_EQ(outcomes[0].kind, UninstallOutcome::Kind::cancelled);
    EXPECT_EQ(outcomes[1].kind, UninstallOutcome::Kind::cancelled);
}

} // namespace
} // namespace quavermint::test
