/*
 * Checks a handle to a folder of the current user, which creates, lists and removes files there
 * only when they are that user's own. Several tests first put a link or something of another user
 * in place. A refused folder gives a false handle and a text in problem, whereas a missing one
 * under openExisting gives a false handle and no text.
 */
#include "core/util/OwnFolder.h"

#include "support/ForeignUserProcess.h"
#include "support/FileMode.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace quavermint::util {
namespace {

namespace fs = std::filesystem;


class OwnFolderTest : public testing::Test {
protected:
    test::TempDir root{"qm-own-folder"};
    // Just a path; nothing exists there until a test or prepare makes it.
    fs::path folder = root / "staging";
    std::string problem;
};

TEST_F(OwnFolderTest, IsMadePrivateAndCreatesFilesOnlyUnderNewNames) {
    const OwnFolder own = OwnFolder::prepare(folder, problem);
    ASSERT_TRUE(own) << problem;
    EXPECT_EQ(test::modeOf(folder), 0700u);

    const int fd = own.createFile("take.wav");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(test::modeOf(folder / "take.wav"), 0600u);

    EXPECT_LT(own.createFile("take.wav"), 0) << "an existing name is never opened again";
    // Read directly after the failed call, before another call can change errno.
    EXPECT_EQ(errno, EEXIST);
    std::ifstream in(folder / "take.wav");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new") << "nor truncated";
}

TEST_F(OwnFolderTest, ALinkAtAFileNameIsNeitherFollowedNorListedNorRemoved) {
    const OwnFolder own = OwnFolder::prepare(folder, problem);
    ASSERT_TRUE(own);
    std::ofstream(root / "album.wav") << "music";
    fs::create_symlink(root / "album.wav", folder / "take.wav");
    // Made without createFile, so being listed depends on the file itself and not on which call
    // created it.
    std::ofstream(folder / "mine.wav") << "x";

    EXPECT_LT(own.createFile("take.wav"), 0);
    const auto files = own.ownFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "mine.wav");
    EXPECT_FALSE(own.removeOwnFile("take.wav"));
    EXPECT_TRUE(fs::is_symlink(folder / "take.wav"));
    EXPECT_TRUE(fs::exists(root / "album.wav"));
    EXPECT_TRUE(own.removeOwnFile("mine.wav"));
}

TEST_F(OwnFolderTest, ALinkInTheFoldersPlaceIsRefused) {
    test::TempDir music("qm-music");
    // The target belongs to this user, so it is the link that gets refused and not the owner.
    fs::create_directory_symlink(music.path(), folder);
    EXPECT_FALSE(OwnFolder::prepare(folder, problem));
    EXPECT_NE(problem.find(folder.string()), std::string::npos) << problem;
    // Emptied so that the text checked below can come only from openExisting.
    problem.clear();
    EXPECT_FALSE(OwnFolder::openExisting(folder, problem));
    EXPECT_FALSE(problem.empty());
}

TEST_F(OwnFolderTest, AMissingFolderIsNoProblemForOpenExisting) {
    EXPECT_FALSE(OwnFolder::openExisting(folder, problem));
    EXPECT_TRUE(problem.empty());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(OwnFolderTest, AnotherUsersFolderOrFileIsNotOurs) {
    // Giving a file to another user with chown takes root on Linux.
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to stage files of another user";
    }
    const uid_t other = test::ForeignUserProcess::nobodyUid();
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // A group of -1 leaves the group as it is.
    ASSERT_EQ(::chown(folder.c_str(), other, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(OwnFolder::prepare(folder, problem));
    EXPECT_NE(problem.find("another user"), std::string::npos) << problem;

    // Hands the folder back first, so that prepare succeeds and the owner of the file alone
    // decides the rest.
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    std::ofstream(folder / "theirs.wav") << "x";
    ASSERT_EQ(::chown((folder / "theirs.wav").c_str(), other, static_cast<gid_t>(-1)), 0);
    const OwnFolder own = OwnFolder::prepare(folder, problem);
    ASSERT_TRUE(own) << problem;
    EXPECT_TRUE(own.ownFiles().empty());
    EXPECT_FALSE(own.removeOwnFile("theirs.wav"));
    EXPECT_TRUE(fs::exists(folder / "theirs.wav"));
}

} // namespace
} // namespace quavermint::util
