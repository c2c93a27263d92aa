/*
 * Checks a file move that gives up rather than replace what stands at the target name. The tests
 * move one staged file to a free name, onto names in use and across file systems, and then read
 * both ends. The outcomes keep a taken name apart from other failures.
 */
#include "core/util/NoReplaceMove.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace quavermint::util {
namespace {

namespace fs = std::filesystem;

class NoReplaceMoveTest : public testing::Test {
protected:
    // Runs after the members below are set, root before from, so their order matters. The unnamed
    // stream closes at the end of the statement, which puts the text on disk.
    NoReplaceMoveTest() { std::ofstream(from) << "take"; }
    test::TempDir root{"qm-move"};
    fs::path from = root / "staged.wav";
};

TEST_F(NoReplaceMoveTest, MovesToAFreeName) {
    EXPECT_EQ(moveWithoutReplacing(from, root / "take.wav"), MoveOutcome::moved);
    EXPECT_EQ(test::readFile(root / "take.wav"), "take");
    EXPECT_FALSE(fs::exists(from));
}

// Whatever stands at the name stays as it was, and so does the file that was to move.
TEST_F(NoReplaceMoveTest, NeverReplacesWhatStandsAtTheName) {
    test::TempDir elsewhere("qm-elsewhere");
    std::ofstream(elsewhere / "album.wav") << "music";
    std::ofstream(root / "earlier.wav") << "earlier take";
    fs::create_symlink(elsewhere / "album.wav", root / "link.wav");
    // A check with fs::exists follows links and would call this name free, yet the link itself
    // occupies it.
    fs::create_symlink(elsewhere / "missing.wav", root / "dangling.wav");
    for (const char* name : {"earlier.wav", "link.wav", "dangling.wav"}) {
        EXPECT_EQ(moveWithoutReplacing(from, root / name), MoveOutcome::nameTaken) << name;
        // The source must survive each round, because the next one moves it again.
        EXPECT_EQ(test::readFile(from), "take") << name;
    }
    EXPECT_EQ(test::readFile(root / "earlier.wav"), "earlier take");
    EXPECT_TRUE(fs::is_symlink(root / "link.wav"));
    EXPECT_EQ(test::readFile(elsewhere / "album.wav"), "music");
    EXPECT_FALSE(fs::exists(elsewhere / "missing.wav"));
}

TEST_F(NoReplaceMoveTest, AMissingFileFails) {
    EXPECT_EQ(moveWithoutReplacing(root / "none.wav", root / "take.wav"), MoveOutcome::failed);
}

// /dev/shm is a file system of its own, unless the test's folder is on it too.
TEST_F(NoReplaceMoveTest, AcrossFileSystemsTheCopyIsExclusiveAndPrivate) {
    test::TempDir other("qm-move-other", "/dev/shm");
    // With equal device numbers a plain rename would do and the copy would go untested.
    struct stat here {}, there {};
    if (::stat(root.path().c_str(), &here) != 0 || ::stat(other.path().c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        GTEST_SKIP() << "the test's folder and /dev/shm share a file system";
    }
    std::ofstream(other / "taken.wav") << "theirs";
    EXPECT_EQ(moveWithoutReplacing(from, other / "taken.wav"), MoveOutcome::nameTaken);
    EXPECT_EQ(test::readFile(other / "taken.wav"), "theirs");
    EXPECT_EQ(moveWithoutReplacing(from, other / "take.wav"), MoveOutcome::moved);
    EXPECT_EQ(test::readFile(other / "take.wav"), "take");
    EXPECT_FALSE(fs::exists(from));
    // The source came from an ofstream, whose files are usually readable by others, so 0600 shows
    // that the copy does not take over the mode of its source.
    EXPECT_EQ(fs::status(other / "take.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
} // namespace quavermint::util
