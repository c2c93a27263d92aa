#include "core/util/AppSupportPaths.h"

#include "support/ForeignUserProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

TEST(AppSupportPaths, FolderAndChildrenUnderHome) {
    test::ScopedHome home;
    const fs::path base = home.path() / "Library" / "Application Support" / "Quavermint";
    EXPECT_EQ(appSupportDir(), base);
    EXPECT_EQ(logsDir(), base / "Logs");
    EXPECT_EQ(sentryDir(), base / "Sentry");
    EXPECT_EQ(anonymousUserIdFile(), base / "anonymous_user_id.txt");
    EXPECT_FALSE(fs::exists(base)) << "path builders create no folder";
}

TEST(AppSupportPaths, WithoutHomeUsesAPrivateFolderUnderTheSharedRoot) {
    test::TempDir shared("qm-shared-root");
    const fs::path dir = appSupportDirFrom(nullptr, shared.path());
    EXPECT_EQ(dir, shared.path() / "Library" / "Application Support" / "Quavermint");

    struct stat info {};
    ASSERT_EQ(::lstat((shared.path() / "Library").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u) << "no access for group or others";
    EXPECT_EQ(info.st_uid, ::geteuid());

    EXPECT_EQ(appSupportDirFrom(nullptr, shared.path()), dir) << "an existing folder of ours is used again";
}

// Others could read the logs and the anonymous id, or plant files, in a folder open to them.
TEST(AppSupportPaths, WithoutHomeAnOpenFolderOfOursIsNarrowedTo0700) {
    test::TempDir shared("qm-shared-root");
    const fs::path library = shared.path() / "Library";
    ASSERT_EQ(::mkdir(library.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(library.c_str(), 0777), 0);

    EXPECT_EQ(appSupportDirFrom(nullptr, shared.path()), shared.path() / "Library" / "Application Support" / "Quavermint");
    struct stat info {};
    ASSERT_EQ(::lstat(library.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(AppSupportPaths, WithoutHomeNeverUsesAFolderAnotherUserOwns) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to stage a folder of another user";
    }
    test::TempDir shared("qm-shared-root");
    const fs::path planted = shared.path() / "Library";
    fs::create_directory(planted);
    ASSERT_EQ(::chown(planted.c_str(), test::ForeignUserProcess::nobodyUid(), static_cast<gid_t>(-1)), 0);

    const fs::path dir = appSupportDirFrom(nullptr, shared.path());
    EXPECT_NE(dir.string().rfind(shared.str(), 0), 0u) << dir;
    EXPECT_EQ(dir.filename(), "Quavermint");
}

TEST(AppSupportPaths, WithoutHomeNeverFollowsALinkPlantedInTheSharedRoot) {
    test::TempDir shared("qm-shared-root");
    test::TempDir elsewhere("qm-link-target");
    fs::create_directory_symlink(elsewhere.path(), shared.path() / "Library");

    const fs::path dir = appSupportDirFrom(nullptr, shared.path());
    EXPECT_NE(dir.string().rfind(shared.str(), 0), 0u) << dir;
}

} // namespace
} // namespace quavermint
