/*
 * Checks the making of private folders below a place where anyone may write. preparePrivateFolder
 * takes the folder itself, and prepareFoldersAbove takes a file path and sees to the folder that
 * holds it. Both return nothing on success and otherwise a problem that names the folder at fault,
 * while ensurePrivateFolder throws instead.
 */
#include "core/util/PrivateFolder.h"

#include "support/ForeignUserProcess.h"
#include "support/FileMode.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quavermint::util {
namespace {

namespace fs = std::filesystem;


// A folder like /tmp: anyone may make names in it.
class PrivateFolderTest : public testing::Test {
protected:
    PrivateFolderTest() {
        // The mode is set by a separate chmod, since the umask would cut it down at creation.
        // 01777 includes the sticky bit, as on /tmp.
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
    }
    test::TempDir root{"qm-private-folder"};
    fs::path shared = root / "shared";
};

TEST_F(PrivateFolderTest, MissingFoldersAreMadeForThisUserOnly) {
    const fs::path folder = shared / "quavermint-1000" / "Quavermint";
    // An empty optional means success, so EXPECT_FALSE checks for the good outcome.
    EXPECT_FALSE(preparePrivateFolder(folder).has_value());
    EXPECT_EQ(test::modeOf(shared / "quavermint-1000"), 0700u);
    EXPECT_EQ(test::modeOf(folder), 0700u);
    EXPECT_FALSE(preparePrivateFolder(folder).has_value()) << "and used again";
}

TEST_F(PrivateFolderTest, AFolderOfOursInASharedFolderIsNarrowed) {
    ASSERT_EQ(::mkdir((shared / "ours").c_str(), 0700), 0);
    // mkdir alone would pass 0777 through the umask, and the folder might not be wide enough to
    // need narrowing.
    ASSERT_EQ(::chmod((shared / "ours").c_str(), 0777), 0);
    EXPECT_FALSE(prepareFoldersAbove(shared / "ours" / "com.quavermint.ctl").has_value());
    EXPECT_EQ(test::modeOf(shared / "ours"), 0700u);
}

TEST_F(PrivateFolderTest, AFileDirectlyInASharedFolderNeedsNothingOfIt) {
    // Here the folder above is the shared one itself. Narrowing it to 0700 would shut out the
    // other users.
    EXPECT_FALSE(prepareFoldersAbove(shared / "qm-override.ctl").has_value());
    EXPECT_EQ(test::modeOf(shared), 01777u) << "the shared folder is left as it is";
}

TEST_F(PrivateFolderTest, ALinkInTheSharedFolderIsRefusedByName) {
    test::TempDir elsewhere("qm-link-target");
    fs::create_directory_symlink(elsewhere.path(), shared / "quavermint-1000");
    const auto problem = preparePrivateFolder(shared / "quavermint-1000" / "Quavermint");
    ASSERT_TRUE(problem.has_value());
    // Names the link in the middle of the path and not the last folder asked for, so the message
    // points at what has to be removed.
    EXPECT_EQ(problem->folder, shared / "quavermint-1000");
    // The link counts as no folder, although its target is one.
    EXPECT_EQ(problem->error, ENOTDIR);
    EXPECT_NE(problem->describe().find((shared / "quavermint-1000").string()), std::string::npos)
        << problem->describe();
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing made through the link";
}

TEST_F(PrivateFolderTest, AFolderAnotherUserMadeFirstIsRefusedByName) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to stage a folder of another user";
    }
    const fs::path squatted = shared / "quavermint-1000";
    ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);
    // With 0777 the mode bits keep nobody out, so the refusal has to rest on the owner.
    ASSERT_EQ(::chmod(squatted.c_str(), 0777), 0);
    ASSERT_EQ(::chown(squatted.c_str(), test::ForeignUserProcess::nobodyUid(), static_cast<gid_t>(-1)), 0);

    const auto problem = prepareFoldersAbove(squatted / "com.quavermint.ctl");
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->folder, squatted);
    EXPECT_EQ(problem->error, EACCES);
    EXPECT_EQ(problem->owner, test::ForeignUserProcess::nobodyUid());
    EXPECT_NE(problem->describe().find("another user"), std::string::npos) << problem->describe();
    EXPECT_THROW(ensurePrivateFolder(squatted / "Quavermint"), std::runtime_error);
    EXPECT_FALSE(fs::exists(squatted / "Quavermint")) << "nothing made in the other user's folder";
}

} // namespace
} // namespace quavermint::util
