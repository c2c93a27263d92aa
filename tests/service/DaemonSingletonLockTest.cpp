/*
 * Checks the lock that keeps a second daemon from running beside the first. Acquiring it prepares
 * a private run folder, locks the pid file in it and writes the process id; the outcome tells
 * whether the lock was taken, is held by another, or could not be set up, in which case an errno
 * value says why. The tests work in a temporary folder and compare that outcome with what is on
 * disk. Clearing the pid file empties it but leaves it in place, which the handover between an old
 * and a new daemon depends on.
 */
#include "service/DaemonSingletonLock.h"

#include "support/ForeignUser.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quavermint {
namespace {

using Outcome = DaemonSingletonLock::Outcome;

class DaemonSingletonLockTest : public testing::Test {
protected:
    // lstat looks at a link itself and not at its target. The mask keeps the permission bits along
    // with setuid, setgid and sticky, so an unexpected special bit fails the comparison too. The
    // struct starts zeroed, so a path that does not exist gives 0.
    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    // The base must be declared before runDir, whose initialiser uses it. runDir is only a path at
    // this point; creating the folder is left to acquire or to the test.
    test::TempDir base{"qm-lock"};
    std::filesystem::path runDir = base / "Quavermint";
};

TEST_F(DaemonSingletonLockTest, CreatesAPrivateRunFolderAndWritesThePid) {
    DaemonSingletonLock lock = DaemonSingletonLock::acquire(runDir);
    ASSERT_EQ(lock.outcome(), Outcome::Acquired);
    EXPECT_EQ(modeOf(runDir), 0700u);
    std::ifstream in(runDir / "quavermint-daemon.pid");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), std::to_string(::getpid()) + "\n");
}

TEST_F(DaemonSingletonLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    {
        DaemonSingletonLock first = DaemonSingletonLock::acquire(runDir);
        ASSERT_EQ(first.outcome(), Outcome::Acquired);
        // Both holders live in this one process. A flock lock belongs to the open file and not to
        // the process, so a second open of the same file can still be refused.
        const DaemonSingletonLock second = DaemonSingletonLock::acquire(runDir);
        EXPECT_EQ(second.outcome(), Outcome::HeldElsewhere);
        std::ifstream in(runDir / "quavermint-daemon.pid");
        std::string pid;
        // getline strips the newline, so the pid is compared without the "\n" that the first test
        // expects.
        std::getline(in, pid);
        EXPECT_EQ(pid, std::to_string(::getpid())) << "the refused one writes nothing";
    }
    // The inner scope has ended and destroyed the first holder, which is what frees the lock for
    // this attempt.
    EXPECT_EQ(DaemonSingletonLock::acquire(runDir).outcome(), Outcome::Acquired);
}

TEST_F(DaemonSingletonLockTest, AnOpenRunFolderOfOursIsNarrowedTo0700) {
    ASSERT_EQ(::mkdir(runDir.c_str(), 0777), 0);
    // The mode given to mkdir is cut by the umask, for example from 0777 to 0755 with a umask of
    // 022. chmod is not, so the folder is really open to everyone before the lock narrows it.
    ASSERT_EQ(::chmod(runDir.c_str(), 0777), 0);
    EXPECT_EQ(DaemonSingletonLock::acquire(runDir).outcome(), Outcome::Acquired);
    EXPECT_EQ(modeOf(runDir), 0700u);
}

TEST_F(DaemonSingletonLockTest, ClearsThePidFileOnlyWhileHoldingTheLock) {
    DaemonSingletonLock lock = DaemonSingletonLock::acquire(runDir);
    DaemonSingletonLock refused = DaemonSingletonLock::acquire(runDir);
    refused.clearPidFile();
    // The expected size is the digits plus the newline, so a pid of 4321 makes 5 bytes. An
    // unchanged size shows that the refused lock did not touch the holder's file.
    EXPECT_EQ(std::filesystem::file_size(runDir / "quavermint-daemon.pid"), std::to_string(::getpid()).size() + 1);
    lock.clearPidFile();
    ASSERT_TRUE(std::filesystem::exists(runDir / "quavermint-daemon.pid")) << "the lock file stays";
    EXPECT_EQ(std::filesystem::file_size(runDir / "quavermint-daemon.pid"), 0u);
}

// A starter that opened the pid file while the service was shutting down locks it once the service
// is gone; a later starter must then find that same file locked, not a fresh one beside it.
TEST_F(DaemonSingletonLockTest, AStarterThatOpenedTheFileBeforeShutdownStillExcludesALaterOne) {
    // Held through a pointer so that the lock can be released in the middle of the test, in the
    // order of a shutdown: clear the pid file first, then let go.
    auto service = std::make_unique<DaemonSingletonLock>(DaemonSingletonLock::acquire(runDir));
    ASSERT_EQ(service->outcome(), Outcome::Acquired);
    const int early = ::open((runDir / "quavermint-daemon.pid").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(early, 0);
    service->clearPidFile();
    service.reset();

    // This descriptor was opened before the shutdown. The later acquire is refused only if its
    // path still leads to the same file; had the shutdown deleted it, a new file would be created
    // and both starters would hold a lock.
    ASSERT_EQ(::flock(early, LOCK_EX | LOCK_NB), 0) << "the early starter now holds the lock";
    EXPECT_EQ(DaemonSingletonLock::acquire(runDir).outcome(), Outcome::HeldElsewhere);
    ::close(early);
}

// One way to spoil the run folder. prepare is called before the lock is tried, with a runDir that
// does not exist yet and an elsewhere folder that does; error is the errno value the lock must
// report.
struct UnusableCase {
    const char* why;
    void (*prepare)(const std::filesystem::path& runDir, const std::filesystem::path& elsewhere);
    int error;
};

// The base fixture is already a testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class UnusableRunFolder : public DaemonSingletonLockTest, public testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableRunFolder, IsReportedAndNothingIsFollowed) {
    const UnusableCase& c = GetParam();
    const std::filesystem::path elsewhere = base / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    c.prepare(runDir, elsewhere);
    const DaemonSingletonLock lock = DaemonSingletonLock::acquire(runDir);
    EXPECT_EQ(lock.outcome(), Outcome::Unavailable) << c.why;
    EXPECT_EQ(lock.error(), c.error) << c.why;
    // In the link cases a followed link would create the pid file in this folder, so its absence
    // shows that the refusal came before anything was written there.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "quavermint-daemon.pid")) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableRunFolder, testing::Values(
    UnusableCase{"the run folder is a link to another folder",
                 [](const auto& run, const auto& elsewhere) { std::filesystem::create_directory_symlink(elsewhere, run); },
                 ENOTDIR},
    UnusableCase{"the run folder is a file",
                 [](const auto& run, const auto&) { std::ofstream(run) << "x"; },
                 ENOTDIR},
    UnusableCase{"the pid file is a link",
                 [](const auto& run, const auto& elsewhere) {
                     std::filesystem::create_directory(run);
                     // The link dangles, as elsewhere is still empty. Opening through it with
                     // creation allowed would make the target file.
                     std::filesystem::create_symlink(elsewhere / "quavermint-daemon.pid", run / "quavermint-daemon.pid");
                 },
                 ELOOP},
    UnusableCase{"the pid file is a folder",
                 [](const auto& run, const auto&) { std::filesystem::create_directories(run / "quavermint-daemon.pid"); },
                 EISDIR}),
    test::caseName<UnusableCase>);

TEST_F(DaemonSingletonLockTest, ARunFolderOfAnotherUserIsNotUsed) {
    if (!test::canActAsAnotherUser()) {
        GTEST_SKIP() << "needs root to make a folder of another user";
    }
    ASSERT_EQ(::mkdir(runDir.c_str(), 0777), 0);
    // Giving the folder away takes root, hence the skip above. Root is not held back by folder
    // permissions, so the EACCES expected below has to come from a check of the owner and not from
    // a failed open.
    ASSERT_EQ(::chown(runDir.c_str(), 65534, 65534), 0);
    const DaemonSingletonLock lock = DaemonSingletonLock::acquire(runDir);
    EXPECT_EQ(lock.outcome(), Outcome::Unavailable);
    EXPECT_EQ(lock.error(), EACCES);
    EXPECT_FALSE(std::filesystem::exists(runDir / "quavermint-daemon.pid"));
}

} // namespace
} // namespace quavermint
