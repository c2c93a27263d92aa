/*
 * Checks resolveParentChain against a fake process table: from a pid it walks up through the
 * parents, adds running DAWs under the conditions tested here, and reports the chain, the pids to
 * exclude and a DAW name. Every test gets a new fixture whose table starts with pid 1 alone, then
 * adds processes as pid, parent pid and path. Order in the lists matters: nearest process first,
 * appended DAWs last.
 */
#include "platform/apps/ParentChain.h"

#include "support/FakeProcessTable.h"

#include <gtest/gtest.h>

namespace quavermint::util {
namespace {

using Pids = std::vector<std::int32_t>;

class ParentChainTest : public testing::Test {
protected:
    // Pid 1 has an entry, so a walk can reach it, yet no expected chain contains 1: the walk ends
    // below init.
    ParentChainTest() {
        test::FakeProcessTable::Process init;
        init.parentPid = 0;
        init.executablePath = "/sbin/init";
        processes.add(1, init);
    }

    ParentChain resolve(std::uint32_t pid, const std::string& hint = "") {
        return resolveParentChain(pid, hint, processes);
    }

    test::FakeProcessTable processes;
};

TEST_F(ParentChainTest, PidZeroGivesNothing) {
    processes.add(100, 1, "/opt/REAPER/reaper");
    const ParentChain result = resolve(0);
    EXPECT_TRUE(result.chain.empty());
    EXPECT_TRUE(result.excluded.empty());
    EXPECT_EQ(result.dawName, "");
}

TEST_F(ParentChainTest, InitItselfHasOnlyTheRunningDaws) {
    EXPECT_TRUE(resolve(1).chain.empty());

    processes.add(100, 1, "/opt/REAPER/reaper");
    const ParentChain result = resolve(1);
    EXPECT_EQ(result.chain, Pids{100});
    EXPECT_EQ(result.excluded, Pids{100});
    EXPECT_EQ(result.dawName, "REAPER");
}

TEST_F(ParentChainTest, ProcessStartedByInitWithoutDawIsAlone) {
    processes.add(400, 1, "/usr/bin/mpv");
    const ParentChain result = resolve(400);
    EXPECT_EQ(result.chain, Pids{400});
    EXPECT_EQ(result.excluded, Pids{400});
    EXPECT_EQ(result.dawName, "");
}

// Programs whose names only begin like a host ("FL", "Live") are no DAWs: a player under the
// user's service manager stays alone, so the application list keeps it as what plays (it used to
// be credited to Flameshot), and a plug-in's capture never leaves them out.
TEST_F(ParentChainTest, ProgramsThatOnlyBeginLikeAHostAreNoDaws) {
    processes.add(300, 1, "/usr/lib/systemd/systemd");
    processes.add(400, 300, "/usr/bin/mpd");
    processes.add(500, 1, "/usr/bin/flameshot");
    processes.add(510, 1, "/usr/libexec/flatpak-session-helper");
    processes.add(520, 1, "/usr/bin/fluidsynth");
    processes.add(530, 1, "/usr/bin/flac");
    processes.add(540, 1, "/usr/sbin/livepatch");
    // 400 has parent 300 and 300 has parent 1, so the chain holds both. Without a DAW only the
    // process asked about is excluded, not its service manager.
    const ParentChain result = resolve(400);
    EXPECT_EQ(result.chain, (Pids{400, 300}));
    EXPECT_EQ(result.excluded, Pids{400});
    EXPECT_EQ(result.dawName, "");
}

TEST_F(ParentChainTest, ScannerUnderADawExcludesUpToTheDaw) {
    processes.add(100, 1, "/opt/REAPER/reaper");
    processes.add(200, 100, "/opt/REAPER/plugin-bridge");
    processes.add(300, 200, "/opt/REAPER/VstPluginScanner"); // a nameless host itself, replaced by the DAW above
    processes.add(500, 1, "/usr/bin/bitwig-studio");          // another DAW; appended after the chain
    // Excluded covers each step from the scanner through the bridge to the DAW. Host 500 is no
    // ancestor of 300 and is in neither list.
    const ParentChain result = resolve(300, "REAPER 7.11");
    EXPECT_EQ(result.chain, (Pids{300, 200, 100}));
    EXPECT_EQ(result.excluded, (Pids{300, 200, 100}));
    EXPECT_EQ(result.dawName, "REAPER");
}

TEST_F(ParentChainTest, WalkStopsAfterSixteenProcesses) {
    for (std::int32_t pid = 1000; pid < 1020; ++pid) {
        processes.add(pid, pid == 1000 ? 1 : pid - 1, "/usr/bin/sh");
    }
    // 1019 down to 1004 makes sixteen entries; 1003 to 1000 are left off although each is in the
    // table. The same limit would end a walk through parents that form a loop.
    const ParentChain result = resolve(1019);
    Pids expected;
    for (std::int32_t pid = 1019; pid > 1003; --pid) {
        expected.push_back(pid);
    }
    EXPECT_EQ(result.chain, expected);
    EXPECT_EQ(result.excluded, Pids{1019});
}

TEST_F(ParentChainTest, TwoDawsAndAHintMatchingNeitherAppendsBoth) {
    processes.add(100, 1, "/opt/REAPER/reaper");
    processes.add(150, 1, "/usr/bin/bitwig-studio");
    processes.add(400, 1, "/usr/bin/python3");
    // A hint that matches no running DAW does not filter: both are appended and both are excluded.
    // The name is that of 150, the last pid in the chain.
    const ParentChain result = resolve(400, "Ardour 8.1");
    EXPECT_EQ(result.chain, (Pids{400, 100, 150}));
    EXPECT_EQ(result.excluded, (Pids{400, 100, 150}));
    EXPECT_EQ(result.dawName, "Bitwig Studio");

    EXPECT_EQ(resolve(400, "").chain, (Pids{400, 100, 150})) << "an empty hint appends every DAW";
}

TEST_F(ParentChainTest, HintPicksTheMatchingDawIgnoringCase) {
    processes.add(100, 1, "/opt/REAPER/reaper");
    processes.add(150, 1, "/usr/bin/bitwig-studio");
    processes.add(400, 1, "/usr/bin/python3");
    // The hint carries a version and an architecture besides the name, so a test for equality
    // would miss it. Only 100 is added; 150 stays out of both lists.
    const ParentChain result = resolve(400, "REAPER 7.11 (x86_64)");
    EXPECT_EQ(result.chain, (Pids{400, 100}));
    EXPECT_EQ(result.excluded, (Pids{400, 100}));
    EXPECT_EQ(result.dawName, "REAPER");
}

TEST_F(ParentChainTest, DawAlreadyInTheChainIsNotAppendedAgain) {
    processes.add(100, 1, "/opt/REAPER/reaper");
    processes.add(200, 100, "/usr/lib/helper");
    processes.add(300, 1, "/usr/bin/other");
    // 100 is reached as a parent and is also a running DAW, yet it is listed once.
    const ParentChain result = resolve(200);
    EXPECT_EQ(result.chain, (Pids{200, 100}));
    EXPECT_EQ(result.excluded, (Pids{200, 100}));
}

TEST_F(ParentChainTest, NameFallsBackToTheCommandNameWhenThePathIsUnreadable) {
    test::FakeProcessTable::Process daw;
    daw.parentPid = 1;
    daw.commandName = "reaper"; // no executable path: another user's process
    processes.add(100, daw);
    processes.add(200, 100, "/usr/lib/helper");
    const ParentChain result = resolve(200);
    EXPECT_EQ(result.chain, (Pids{200, 100})) << "the host search needs a path, the walk does not";
    EXPECT_EQ(result.dawName, "REAPER");
}

TEST_F(ParentChainTest, VanishedParentEndsTheWalkWithWhatWasFound) {
    processes.add(200, 150, "/usr/lib/helper"); // 150 is gone
    // A pid enters the chain only if the table knows it: 150 is named as the parent but is not
    // listed.
    const ParentChain result = resolve(200);
    EXPECT_EQ(result.chain, Pids{200});
    EXPECT_EQ(result.excluded, Pids{200});
}

TEST_F(ParentChainTest, UnknownProcessStillGetsTheRunningDaws) {
    processes.add(100, 1, "/opt/REAPER/reaper");
    // 999 has no entry and is missing from both lists, but the search for running DAWs still takes
    // place.
    const ParentChain result = resolve(999);
    EXPECT_EQ(result.chain, Pids{100});
    EXPECT_EQ(result.excluded, Pids{100});
}

} // namespace
} // namespace quavermint::util
