#include "service/DaemonSingletonLock.h"

#include "support/ForeignUser.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quavermint {
namespace {

using Outcome = DaemonSingletonLock::Outcome;

class DaemonSingletonLockTest : public testing::Test {
protected:
    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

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
        const DaemonSingletonLock second = DaemonSingletonLock::acquire(runDir);
        EXPECT_EQ(second.outcome(), Outcome::HeldElsewhere);
        std::ifstream in(runDir / "quavermint-daemon.pid");
        std::string pid;
        std::getline(in, pid);
        EXPECT_EQ(pid, std::to_string(::getpid())) << "the refused one writes nothing";
    }
    EXPECT_EQ(DaemonSingletonLock::acquire(runDir).outcome(), Outcome::Acquired);
}

TEST_F(DaemonSingletonLockTest, AnOpenRunFolderOfOursIsNarrowedTo0700) {
    ASSERT_EQ(::mkdir(runDir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(runDir.c_str(), 0777), 0);
    EXPECT_EQ(DaemonSingletonLock::acquire(runDir).outcome(), Outcome::Acquired);
    EXPECT_EQ(modeOf(runDir), 0700u);
}

TEST_F(DaemonSingletonLockTest, RemovesThePidFileOnlyWhileHoldingTheLock) {
    DaemonSingletonLock lock = DaemonSingletonLock::acquire(runDir);
    DaemonSingletonLock refused = DaemonSingletonLock::acquire(runDir);
    refused.removePidFile();
    EXPECT_TRUE(std::filesystem::exists(runDir / "quavermint-daemon.pid"));
    lock.removePidFile();
    EXPECT_FALSE(std::filesystem::exists(runDir / "quavermint-daemon.pid"));
}

struct UnusableCase {
    const char* why;
    void (*prepare)(const std::filesystem::path& runDir, const std::filesystem::path& elsewhere);
    int error;
};

class UnusableRunFolder : public DaemonSingletonLockTest, public testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableRunFolder, IsReportedAndNothingIsFollowed) {
    const UnusableCase& c = GetParam();
    const std::filesystem::path elsewhere = base / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    c.prepare(runDir, elsewhere);
    const DaemonSingletonLock lock = DaemonSingletonLock::acquire(runDir);
    EXPECT_EQ(lock.outcome(), Outcome::Unavailable) << c.why;
    EXPECT_EQ(lock.error(), c.error) << c.why;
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
    ASSERT_EQ(::chown(runDir.c_str(), 65534, 65534), 0);
    const DaemonSingletonLock lock = DaemonSingletonLock::acquire(runDir);
    EXPECT_EQ(lock.outcome(), Outcome::Unavailable);
    EXPECT_EQ(lock.error(), EACCES);
    EXPECT_FALSE(std::filesystem::exists(runDir / "quavermint-daemon.pid"));
}

} // namespace
} // namespace quavermint
