/*
 * Checks process lookups against the real /proc and against small directory trees laid out like
 * it. Real children run a copy of sleep under a chosen file name, which shows how the kernel's
 * shortened name is completed from the executable's path. The made-up trees supply what is hard to
 * get from live processes, such as malformed stat files, sandbox cgroups and a replaced
 * executable.
 */
#include "platform/os/ProcProcessTable.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <filesystem>
#include <fstream>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; the spawned child gets our environment
// through it.
extern char** environ;

namespace quavermint::os {
namespace {

namespace fs = std::filesystem;

// A child process running a copy of sleep(1) under a name of our choosing; killed and reaped when
// the object goes.
class ChildProcess final {
public:
    // The path serves as both the file to run and argv[0]. A failed spawn leaves the pid at -1, so
    // tests assert that it is positive before they use it.
    explicit ChildProcess(const fs::path& executable) {
        const std::string path = executable.string();
        char arg1[] = "300";
        char* argv[] = {const_cast<char*>(path.c_str()), arg1, nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void stop() {
        // The guard matters: kill() with -1 would signal every process we may signal. It also
        // makes a second stop(), such as the destructor's, do nothing.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Until it is reaped the child remains a zombie with an entry in /proc, and lookups of
            // a process that is gone could still find it.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// The kernel names a process after the file it executes, so the copy's name becomes the process
// name. A symbolic link would not do, since /proc would show the path of its target.
fs::path copySleepAs(const test::TempDir& dir, const std::string& name) {
    const fs::path target = dir / name;
    fs::copy_file(fs::canonical("/bin/sleep"), target);
    fs::permissions(target, fs::perms::owner_all);
    return target;
}

TEST(ProcProcessTable, DescribesThisProcess) {
    const ProcProcessTable table;
    const std::optional<ProcessShortInfo> info = table.shortInfo(getpid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, getpid());
    EXPECT_EQ(info->parentPid, getppid());
    EXPECT_EQ(info->uid, geteuid());
    const std::optional<std::string> path = table.executablePath(getpid());
    ASSERT_TRUE(path);
    // The test program's own name as it was started, longer than the kernel's 15 bytes.
    const std::string self = program_invocation_short_name;
    // With a name of 15 bytes or fewer nothing would be cut, and the checks below would not show
    // that it is completed.
    ASSERT_GT(self.size(), 15u);
    EXPECT_EQ(lastPathComponent(*path), self);
    EXPECT_EQ(table.processName(getpid()), self) << "the kernel's 15 bytes completed from the path";
    EXPECT_EQ(info->commandName, self.substr(0, 15));
    const std::vector<std::int32_t> pids = table.pids();
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), getpid()));
}

TEST(ProcProcessTable, InitHasNoParent) {
    const std::optional<ProcessShortInfo> init = ProcProcessTable().shortInfo(1);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->parentPid, 0);
}

TEST(ProcProcessTable, DescribesAChildWithAnAwkwardLongNameUntilItIsGone) {
    test::TempDir dir{"qm-proc"};
    const std::string name = "qm (odd) name with a long tail.bin"; // blanks, parentheses, 34 bytes
    const fs::path executable = copySleepAs(dir, name);
    ChildProcess child(executable);
    ASSERT_GT(child.pid(), 0);

    const ProcProcessTable table;
    const std::optional<ProcessShortInfo> info = table.shortInfo(child.pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parentPid, getpid());
    // The kernel's part is "qm (odd) name w", which ends inside a word and holds a closing
    // parenthesis of its own.
    EXPECT_EQ(info->commandName, name.substr(0, 15));
    EXPECT_EQ(table.executablePath(child.pid()), executable.string());
    EXPECT_EQ(table.processName(child.pid()), name.substr(0, kMaxProcessNameBytes));
    const std::vector<std::int32_t> pids = table.pids();
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), child.pid()));

    // Saved first because stop() resets the child's pid to -1.
    const pid_t gone = child.pid();
    child.stop();
    EXPECT_FALSE(table.shortInfo(gone));
    EXPECT_FALSE(table.executablePath(gone));
    EXPECT_FALSE(table.processName(gone));
}

TEST(ProcProcessTable, ShortNameIsNotCompletedFromAnotherExecutable) {
    test::TempDir dir{"qm-proc"};
    ChildProcess child(copySleepAs(dir, "napper"));
    ASSERT_GT(child.pid(), 0);
    // Six bytes fit in the kernel's 15, so the name is already whole.
    EXPECT_EQ(ProcProcessTable().processName(child.pid()), "napper");
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(ProcProcessTable, ReadsATableLaidOutLikeProc) {
    test::TempDir root{"qm-fakeproc"};
    // The name itself contains closing parentheses, so it ends at the last one in the line: "a) b)
    // c", then state S and parent 7.
    writeFile(root / "42" / "stat", "42 (a) b) c) S 7 42 42 0 -1 4194560 0 0 0 0");
    writeFile(root / "42" / "cgroup",
              "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-12345.scope\n");
    writeFile(root / "43" / "stat", "43 no parentheses S 7");
    writeFile(root / "44" / "cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n");
    writeFile(root / "self" / "stat", "1 (x) S 0");
    // Begins with digits but is not a number, so like "self" it must be missing from the pids.
    fs::create_directories(root / "0042x");

    const ProcProcessTable table(root.path());
    // 44 is listed although it has no stat file: the directory name alone makes an entry.
    EXPECT_EQ(table.pids(), (std::vector<std::int32_t>{42, 43, 44}));
    const std::optional<ProcessShortInfo> info = table.shortInfo(42);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->commandName, "a) b) c");
    EXPECT_EQ(info->parentPid, 7);
    EXPECT_FALSE(table.shortInfo(43));
    EXPECT_FALSE(table.shortInfo(44)) << "no stat file";
    // The id is what stands between "app-flatpak-" and the final "-12345.scope".
    EXPECT_EQ(table.sandboxAppId(42), "org.mozilla.firefox");
    EXPECT_EQ(table.sandboxAppId(44), std::nullopt);
    EXPECT_FALSE(table.executablePath(42));
}

TEST(ProcProcessTable, PathOfAnExecutableReplacedOnDiskDropsTheDeletedMark) {
    test::TempDir root{"qm-fakeproc"};
    fs::create_directories(root / "50");
    // Linux adds this mark to the link's target once the running file has been unlinked. A
    // symbolic link may dangle, so the target need not exist.
    fs::create_symlink("/usr/bin/app (deleted)", root / "50" / "exe");
    EXPECT_EQ(ProcProcessTable(root.path()).executablePath(50), "/usr/bin/app");
}

TEST(LastPathComponent, TakesTheFileName) {
    EXPECT_EQ(lastPathComponent("/usr/bin/reaper"), "reaper");
    EXPECT_EQ(lastPathComponent("reaper"), "reaper");
    EXPECT_EQ(lastPathComponent("/usr/bin/"), "");
}

} // namespace
} // namespace quavermint::os
