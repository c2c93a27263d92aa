// The installed uninstall script, run for real on a staged installation under a temporary root.
#include "platform/os/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace quavermint::test {
namespace {

namespace fs = std::filesystem;

// Paths are relative to the installation prefix. SetUp stages a placeholder for each of them, so a
// file newly added to the installation is covered by these tests once it is listed here.
const std::vector<std::string> kOurFiles = {
    "bin/Quavermint",
    "bin/QuavermintDaemon",
    "bin/QuavermintDriverHost",
    "lib/quavermint/QuavermintDriver.so",
    "libexec/quavermint/quavermint-launchd",
    "libexec/quavermint/launchctl",
    "libexec/quavermint/uninstall",
};

class UninstallScript : public testing::Test {
protected:
    TempDir root{"qm-uninstall-root"};
    fs::path prefix;

    void SetUp() override {
        // relative_path drops the leading slash, since joining an absolute path would replace the
        // temporary root altogether. With a prefix of /usr/local the staged tree sits at
        // root/usr/local.
        prefix = root.path() / fs::path(QUAVERMINT_TEST_INSTALL_PREFIX).relative_path();
        for (const auto& file : kOurFiles) {
            put(prefix / file);
        }
        // The loop above has already put a placeholder at this path, so the copy must be allowed
        // to overwrite it. runScript then executes this staged copy, which is itself one of the
        // files to be removed.
        fs::copy_file(QUAVERMINT_TEST_UNINSTALL_SCRIPT, prefix / "libexec/quavermint/uninstall",
                      fs::copy_options::overwrite_existing);
    }

    static void put(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }

    os::ProgramRun runScript() {
        // Going through env sets both variables for the script alone and leaves the environment of
        // the test process as it was.
        return os::runProgram({"/usr/bin/env", "QUAVERMINT_UNINSTALL_FROM_APP=1",
                               "QUAVERMINT_UNINSTALL_ROOT=" + root.str(),
                               (prefix / "libexec/quavermint/uninstall").string()},
                              std::chrono::seconds(20));
    }

    // Every file, folder and link left under the root, relative to it.
    std::set<std::string> leftOver() {
        // The iterator does not descend into linked folders by default, so a link counts as one
        // entry. The set makes the comparison independent of the order in which the file system
        // lists things.
        std::set<std::string> items;
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            items.insert(fs::relative(entry.path(), root.path()).string());
        }
        return items;
    }
};

TEST_F(UninstallScript, RemovesExactlyOurFilesAndTheFoldersTheyLeaveEmpty) {
    const fs::path others[] = {prefix / "bin/other-tool", prefix / "lib/libother.so", prefix / "share/doc/x"};
    for (const auto& file : others) {
        put(file);
    }
    const auto run = runScript();
    EXPECT_TRUE(run.exitedWith(0)) << run.output;
    const auto rel = [&](const fs::path& p) { return fs::relative(p, root.path()).string(); };
    std::set<std::string> expected{rel(prefix / "libexec")}; // the standard folders are not ours
    for (const auto& file : others) {
        // Climbs from the file to the root and adds each folder on the way, as a folder that still
        // holds something must survive. For root/usr/local/bin/other-tool that gives the file,
        // usr/local/bin, usr/local and usr, but not the root itself.
        for (fs::path p = file; p != root.path(); p = p.parent_path()) {
            expected.insert(rel(p));
        }
    }
    EXPECT_EQ(leftOver(), expected);
}

TEST_F(UninstallScript, LeavesAFolderOfOursThatHoldsSomethingElse) {
    put(prefix / "lib/quavermint/notes.txt");
    const auto run = runScript();
    EXPECT_TRUE(run.exitedWith(0)) << run.output;
    EXPECT_TRUE(fs::exists(prefix / "lib/quavermint/notes.txt"));
    EXPECT_FALSE(fs::exists(prefix / "lib/quavermint/QuavermintDriver.so"));
}

TEST_F(UninstallScript, ALinkInPlaceOfOurFileOrFolderIsLeftAloneAndReported) {
    const fs::path victims = root.path() / "victims";
    // This has the driver's own file name, so deleting lib/quavermint/QuavermintDriver.so through
    // the linked folder would hit it and the check below would fail.
    put(victims / "QuavermintDriver.so");
    put(victims / "daemon");
    fs::remove(prefix / "bin/QuavermintDaemon");
    fs::create_symlink(victims / "daemon", prefix / "bin/QuavermintDaemon");
    fs::remove_all(prefix / "lib/quavermint");
    fs::create_directory_symlink(victims, prefix / "lib/quavermint");

    const auto run = runScript();
    // Exit code 1 reports that something was left behind, although the script carries on with the
    // files it can remove.
    EXPECT_TRUE(run.exitedWith(1));
    EXPECT_NE(run.output.find("QuavermintDaemon (a symbolic link)"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(victims / "QuavermintDriver.so")) << "never through a linked folder";
    EXPECT_TRUE(fs::exists(victims / "daemon"));
    EXPECT_FALSE(fs::exists(prefix / "bin/Quavermint")) << "the rest still goes";
}

} // namespace
} // namespace quavermint::test
