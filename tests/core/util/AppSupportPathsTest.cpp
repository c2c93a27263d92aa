/*
 * Checks where the application keeps its files and who may read them. With a usable home the
 * folder lies under it; without one, a private folder under a shared root is used, and only after
 * its owner, its mode and whether it is a link have been looked at. The tests stage a shared root
 * in each of these states, then check the HOME rules and the mode of the prepared folder.
 */
#include "core/util/AppSupportPaths.h"

#include "support/ForeignUserProcess.h"
#include "support/CaseName.h"
#include "support/FileMode.h"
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
    // A null home stands for HOME being unset, and the shared root is passed in so that the test
    // stays in its own temporary folder.
    const fs::path dir = appSupportDirFrom(nullptr, shared.path());
    EXPECT_EQ(dir, shared.path() / "Library" / "Application Support" / "Quavermint");

    struct stat info {};
    // lstat does not follow links, so a link to a folder would not pass for a folder here.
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
    // The mode given to mkdir is cut by the umask; chmod is not, so this reliably opens the folder
    // to all.
    ASSERT_EQ(::chmod(library.c_str(), 0777), 0);

    EXPECT_EQ(appSupportDirFrom(nullptr, shared.path()), shared.path() / "Library" / "Application Support" / "Quavermint");
    struct stat info {};
    ASSERT_EQ(::lstat(library.c_str(), &info), 0);
    // The mask covers the setuid, setgid and sticky bits too, so the mode must be 0700 exactly.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(AppSupportPaths, WithoutHomeNeverUsesAFolderAnotherUserOwns) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to stage a folder of another user";
    }
    test::TempDir shared("qm-shared-root");
    const fs::path planted = shared.path() / "Library";
    fs::create_directory(planted);
    // A group of -1 leaves the group as it is; only the owner changes.
    ASSERT_EQ(::chown(planted.c_str(), test::ForeignUserProcess::nobodyUid(), static_cast<gid_t>(-1)), 0);

    const fs::path dir = appSupportDirFrom(nullptr, shared.path());
    // rfind with position 0 returns 0 only if the path starts with the shared root. Any other
    // result means the folder lies elsewhere.
    EXPECT_NE(dir.string().rfind(shared.str(), 0), 0u) << dir;
    EXPECT_EQ(dir.filename(), "Quavermint");
}

TEST(AppSupportPaths, WithoutHomeNeverFollowsALinkPlantedInTheSharedRoot) {
    test::TempDir shared("qm-shared-root");
    test::TempDir elsewhere("qm-link-target");
    // The target belongs to the same user, so ownership alone would not rule it out: the link
    // itself has to be the reason to go elsewhere.
    fs::create_directory_symlink(elsewhere.path(), shared.path() / "Library");

    const fs::path dir = appSupportDirFrom(nullptr, shared.path());
    EXPECT_NE(dir.string().rfind(shared.str(), 0), 0u) << dir;
}


// Run from a shared working folder, a relative HOME put the logs (and whatever else) there.
struct HomeCase {
    const char* why;
    const char* home;
    bool usable;
};
class HomeValue : public testing::TestWithParam<HomeCase> {};

// Tests the rule twice, once with the home passed as an argument and once through the environment
// variable, so the two ways cannot drift apart.
TEST_P(HomeValue, OnlyAnAbsoluteHomeIsUsed) {
    const HomeCase& c = GetParam();
    test::TempDir shared("qm-shared-root");
    const fs::path dir = appSupportDirFrom(c.home, shared.path());
    EXPECT_TRUE(dir.is_absolute()) << c.why << ": " << dir;
    if (c.usable) {
        EXPECT_EQ(dir, fs::path(c.home) / "Library" / "Application Support" / "Quavermint") << c.why;
    } else {
        EXPECT_EQ(dir, shared.path() / "Library" / "Application Support" / "Quavermint") << c.why << ": as if unset";
    }
    test::ScopedEnv env("HOME", c.home);
    EXPECT_EQ(homeFromEnvironment().has_value(), c.usable) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Homes, HomeValue, testing::Values(
    HomeCase{"an absolute folder", "/home/someone", true},
    HomeCase{"empty", "", false},
    HomeCase{"relative", "someone", false},
    HomeCase{"relative to the working folder", "./home", false}),
    test::caseName<HomeCase>);


TEST(AppSupportPaths, PreparingMakesTheFolderPrivateAndNarrowsAnOpenOne) {
    test::ScopedHome home;
    const fs::path folder = appSupportDir();
    prepareAppSupportDir();
    EXPECT_EQ(test::modeOf(folder), 0700u) << "a new folder";

    // 0755 lets others list and read the folder, so a second call has to tighten a folder that
    // already exists.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    prepareAppSupportDir();
    EXPECT_EQ(test::modeOf(folder), 0700u) << "one an earlier version left open to others";
}

} // namespace
} // namespace quavermint
