// The small pieces of the service link: the unreachable reasons, the routing-tool warning text, the
// start-daemon marker in its private run folder, and which process a chosen key resolves to.
#include "app/tray/worker/RoutingToolNames.h"
#include "app/tray/worker/RunningPid.h"
#include "app/tray/worker/StartDaemonMarker.h"
#include "app/tray/worker/UnreachableReason.h"
#include "core/ipc/RoutingTool.h"

#include "support/ForeignUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

// Most tests here call one free function with input built on the spot and compare its answer with
// a literal. The error reasons run from a table, one test per row. The marker tests share a
// fixture that makes a run folder in a temporary directory; each changes the folder or the marker
// first, calls takeStartDaemonMarker, then checks the answer and, in most cases, what is left on
// disk, because taking a marker also deletes it.
struct ReasonCase {
    const char* why;
    int error;
    const char* tag;
    const char* text;
};
class UnreachableReasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(UnreachableReasons, NameTheErrorSymbolically) {
    const ReasonCase& c = GetParam();
    const UnreachableReason reason = unreachableReasonFor(c.error);
    EXPECT_STREQ(reason.tag, c.tag) << c.why;
    EXPECT_STREQ(reason.userText, c.text) << c.why;
}

// EPERM and EACCES are different numbers that must give the same tag and text. The bare 61 expects
// the fallback where ECONNREFUSED has another value, as on Linux, where it is 111.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreachableReasons,
    testing::Values(ReasonCase{"no socket file", ENOENT, "enoent", "Background process is not running"},
                    ReasonCase{"refused by the system", EPERM, "eacces", "Blocked from reaching the background process"},
                    ReasonCase{"no access", EACCES, "eacces", "Blocked from reaching the background process"},
                    ReasonCase{"nobody accepts", ECONNREFUSED, "econnrefused",
                               "Background process started but stopped responding"},
                    ReasonCase{"Linux's ECONNREFUSED is not the Mac's 61", 61, "other",
                               "Cannot reach the background process"},
                    ReasonCase{"anything else", ETIMEDOUT, "other", "Cannot reach the background process"}));

// 0, 1 and 2 have words of their own; 3 and the out-of-range -1 both give "unsupported", so an
// unexpected number still yields a printable word.
TEST(AgentStatusWord, NamesEachStatus) {
    EXPECT_STREQ(agentStatusWord(0), "installed");
    EXPECT_STREQ(agentStatusWord(1), "plist_only");
    EXPECT_STREQ(agentStatusWord(2), "not_installed");
    EXPECT_STREQ(agentStatusWord(3), "unsupported");
    EXPECT_STREQ(agentStatusWord(-1), "unsupported");
}

TEST(ConflictingTools, NamesTheToolsInTheirFixedOrder) {
    namespace tool = ipc::RoutingTool;
    AudioProcessSnapshot snapshot;
    snapshot.companionPids = {77};
    // The bits are joined in a different order from the names expected below, and a bit mask keeps
    // no order anyway, so the order of the text has to come from conflictingToolsText itself.
    snapshot.routingTools = tool::Farrago | tool::Loopback | tool::SoundSource | tool::Piezo;
    EXPECT_EQ(conflictingToolsText(snapshot), "SoundSource, Piezo, Loopback, Farrago");
    snapshot.routingTools = tool::Airfoil | tool::AudioHijack;
    EXPECT_EQ(conflictingToolsText(snapshot), "Audio Hijack, Airfoil");
}

TEST(ConflictingTools, UnnamedReplayerGetsTheVendorsWordsAndNothingGivesNothing) {
    AudioProcessSnapshot snapshot;
    EXPECT_EQ(conflictingToolsText(snapshot), "");
    // A companion process without a recognised tool still needs a warning, so the text falls back
    // to general words. The empty snapshot above must give an empty string.
    snapshot.companionPids = {77};
    snapshot.routingTools = ipc::RoutingTool::UnknownReplayer;
    EXPECT_EQ(conflictingToolsText(snapshot), "a Rogue Amoeba audio tool");
}

TEST(RunningPid, FirstListedProcessOfTheExactKey) {
    const std::vector<AudioApp> apps = {
        {"com.example.player", "Player", 0, false, {}},   // no process
        {"com.example.player", "Player", 501, true, {}},
        {"com.example.player", "Player", 502, true, {}},  // runs twice: the first listed wins
        {"com.example.Other", "Other", 600, false, {}},
    };
    // The first row matches the key but has pid 0, so the search must go on past it; 501 is then
    // returned before 502 is reached.
    EXPECT_EQ(runningPidOf(apps, "com.example.player"), 501u);
    // The listed key is spelt with a capital O, so the lower-case key finds nothing rather than
    // pid 600.
    EXPECT_EQ(runningPidOf(apps, "com.example.other"), std::nullopt) << "keys compare exactly";
    EXPECT_EQ(runningPidOf(apps, "com.example.missing"), std::nullopt);
}

class StartMarker : public testing::Test {
protected:
    StartMarker() {
        fs::create_directory(run);
        // Sets the mode to 0700 outright, since the mode a new folder gets depends on the umask of
        // the test run.
        fs::permissions(run, fs::perms::owner_all);
    }
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the marker is looked for.
    void touch(const fs::path& path) { std::ofstream(path) << "1"; }

    // Must stay above run and marker: members are initialised in declaration order and both paths
    // are built from it.
    test::TempDir dir{"qm-marker"};
    fs::path run = dir / "run";
    fs::path marker = run / kStartDaemonMarkerName;
};

TEST_F(StartMarker, PlainFileIsTakenOnce) {
    touch(marker);
    EXPECT_TRUE(takeStartDaemonMarker(run));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(takeStartDaemonMarker(run)) << "deleted with the first look";
}

TEST_F(StartMarker, MissingRunFolderHoldsNoneAndIsNotCreated) {
    EXPECT_FALSE(takeStartDaemonMarker(dir / "absent"));
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST_F(StartMarker, LinkInPlaceOfTheMarkerIsRemovedNotFollowed) {
    const fs::path target = dir / "precious";
    touch(target);
    fs::create_symlink(target, marker);
    EXPECT_FALSE(takeStartDaemonMarker(run));
    // is_symlink looks at the link itself, while exists would follow it to the target and could
    // not tell whether the link had gone.
    EXPECT_FALSE(fs::is_symlink(marker));
    EXPECT_TRUE(fs::exists(target)) << "the link's target is left alone";
}

TEST_F(StartMarker, RunFolderOpenToOthersIsClosedAndStillServes) {
    // Opens the folder to everyone (0777). The marker must still be taken, and the mode must be
    // back at 0700 afterwards.
    fs::permissions(run, fs::perms::all);
    touch(marker);
    EXPECT_TRUE(takeStartDaemonMarker(run));
    struct stat info {};
    ASSERT_EQ(::lstat(run.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits for the
    // comparison.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(StartMarker, RunFolderOfAnotherUserIsIgnored) {
    if (!test::canActAsAnotherUser()) {
        GTEST_SKIP() << "needs root to hand the folder to another user";
    }
    touch(marker);
    // An assertion that ends the test: if the folder kept its owner, the checks below would be
    // about the ordinary case.
    ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(takeStartDaemonMarker(run));
    EXPECT_TRUE(fs::exists(marker)) << "a folder someone else controls is not ours to clean";
}

TEST_F(StartMarker, RunFolderThatIsALinkIsIgnored) {
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    touch(elsewhere / kStartDaemonMarkerName);
    const fs::path linked = dir / "linked-run";
    fs::create_directory_symlink(elsewhere, linked);
    // The link leads to a real folder with a real marker in it, so a false answer shows that the
    // run folder itself may not be a link. The marker behind it must survive.
    EXPECT_FALSE(takeStartDaemonMarker(linked));
    EXPECT_TRUE(fs::exists(elsewhere / kStartDaemonMarkerName));
}

} // namespace
} // namespace quavermint
