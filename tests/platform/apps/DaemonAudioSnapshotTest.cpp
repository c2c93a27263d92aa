/*
 * Checks the daemon's census, snapshotDaemonAudioProcesses, and excludedPlayingCount, which works
 * on its result. Most rules are rows of one table: the DaemonCensus fixture adds a row's processes
 * to a sim with two outputs, takes one snapshot and compares its fields with the row. Unreadable
 * properties and the exclusion count need a setup of their own, so those tests build their world
 * themselves.
 */
#include "platform/apps/DaemonAudioSnapshot.h"

#include "core/ipc/RoutingTool.h"
#include "platform/hal/sim/SimWorld.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using hal::ObjectId;
using hal::sim::DeviceSpec;
using hal::sim::ProcessSpec;
using hal::sim::SimCall;
using Names = std::vector<std::string>;
using Pids = std::vector<std::uint32_t>;
namespace RoutingTool = ipc::RoutingTool;

constexpr const char* kDaemon = "com.rogueamoeba.arkaudiod";

// A process of a census row: where it plays ("default", "other" or "" for the default output).
struct Proc {
    std::int32_t pid;
    std::string bundleId;
    bool playing;
    // True puts the process on the headphones, false on the speakers, which are the default output
    // in the fixture.
    bool elsewhere = false;
};

// The rows fill these fields by position, so a field added or moved here shifts the values in
// every row. Several neighbours are plain numbers that would still compile when swapped.
struct CensusCase {
    const char* why;
    std::vector<Proc> processes;
    std::uint32_t outputProcessCount;
    std::uint32_t onDefault;
    std::uint32_t elsewhere;
    Names playingApps;
    std::uint32_t toolBits;
    // Listed in the tool table's order, which need not be the order of the processes in the row.
    Names toolNames;
    Pids daemonPids;
    // The number of playing daemons that work for a reported tool. A daemon that plays without
    // such a tool leaves it at 0.
    std::uint32_t replayedCount;
};

class DaemonCensus : public testing::TestWithParam<CensusCase> {
protected:
    DaemonCensus()
    {
        speakers = world.addDevice(DeviceSpec::output("Speakers", "sim.speakers"));
        headphones = world.addDevice(DeviceSpec::output("Headphones", "sim.headphones"));
        world.setDefaultOutput(speakers);
    }

    void add(const Proc& proc)
    {
        ProcessSpec spec;
        spec.pid = proc.pid;
        spec.bundleId = proc.bundleId;
        spec.playing = proc.playing;
        // Each process gets exactly one device, so in every row onDefault and elsewhere add up to
        // outputProcessCount.
        spec.outputDevices = {proc.elsewhere ? headphones : speakers};
        world.addProcess(spec);
    }

    hal::sim::SimWorld world;
    ObjectId speakers = hal::kNoObject;
    ObjectId headphones = hal::kNoObject;
};

// The framework builds a new fixture for each row, so no process is carried over from one row to
// the next.
TEST_P(DaemonCensus, CountsPlayersAndTools)
{
    const CensusCase& c = GetParam();
    for (const Proc& proc : c.processes) {
        add(proc);
    }
    const DaemonAudioSnapshot s = snapshotDaemonAudioProcesses(world);
    EXPECT_EQ(s.outputProcessCount, c.outputProcessCount) << c.why;
    EXPECT_EQ(s.onDefaultOutputCount, c.onDefault) << c.why;
    EXPECT_EQ(s.elsewhereCount, c.elsewhere) << c.why;
    EXPECT_EQ(s.playingApps, c.playingApps) << c.why;
    EXPECT_EQ(s.toolBits, c.toolBits) << c.why;
    EXPECT_EQ(s.toolNames, c.toolNames) << c.why;
    EXPECT_EQ(s.daemonPids, c.daemonPids) << c.why;
    EXPECT_EQ(s.replayedCount, c.replayedCount) << c.why;
    // The pid list must have one entry for each counted process, whatever the row expects.
    EXPECT_EQ(s.outputPids.size(), s.outputProcessCount) << c.why;
}

// Tools and applications are matched differently. A further component such as ".helper" still
// matches an application, but stops a tool from being one. A tool is reported only while the
// daemon plays: the same tool that gives no bit beside a silent daemon gives one in the table
// order row, where pid 23 plays. Where the tool does not work through the daemon, the playing
// daemon is just one more output process, with no pid kept and nothing replayed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonCensus,
    testing::Values(
        CensusCase{"nothing playing is all zero", {{10, "com.spotify.client", false}}, 0, 0, 0, {}, 0, {}, {}, 0},
        CensusCase{"two Chrome processes give one name and count twice",
                   {{10, "com.google.Chrome", true}, {11, "com.google.chrome.helper", true}},
                   2, 2, 0, {"Chrome"}, 0, {}, {}, 0},
        CensusCase{"a player on another device counts elsewhere",
                   {{10, "com.spotify.client", true, true}, {11, "org.videolan.vlc", true}},
                   2, 1, 1, {"Spotify", "VLC"}, 0, {}, {}, 0},
        CensusCase{"Loopback running while its daemon is silent reports no tool",
                   {{20, "com.rogueamoeba.loopback", false}, {21, kDaemon, false}}, 0, 0, 0, {}, 0, {}, {}, 0},
        CensusCase{"SoundSource with its daemon playing reports the tool and the daemon",
                   {{20, "com.rogueamoeba.soundsource", false}, {21, kDaemon, true}},
                   1, 1, 0, {}, RoutingTool::SoundSource, {"SoundSource"}, {21}, 1},
        CensusCase{"a tool that does not work through the daemon keeps no daemon pid",
                   {{20, "com.rogueamoeba.farrago", false}, {21, kDaemon, true}}, 1, 1, 0, {}, 0, {}, {}, 0},
        CensusCase{"tool names follow the table order",
                   {{20, "com.rogueamoeba.loopback", false},
                    {21, "COM.ROGUEAMOEBA.PIEZO", false},
                    {22, "com.rogueamoeba.soundsource", false},
                    {23, kDaemon, true}},
                   1, 1, 0, {}, RoutingTool::Loopback | RoutingTool::Piezo | RoutingTool::SoundSource,
                   {"SoundSource", "Piezo", "Loopback"}, {23}, 1},
        CensusCase{"our own processes never count as playing",
                   {{30, "com.quavermint.daemon", true}, {31, "com.quavermint.app", true}}, 0, 0, 0, {}, 0, {}, {}, 0},
        CensusCase{"a bundle id in capitals with a further component matches Spotify",
                   {{10, "COM.SPOTIFY.CLIENT.helper", true}}, 1, 1, 0, {"Spotify"}, 0, {}, {}, 0},
        CensusCase{"a tool's bundle id with a further component is no tool",
                   {{20, "com.rogueamoeba.loopback.helper", false}, {21, kDaemon, true}}, 1, 1, 0, {}, 0, {}, {}, 0}),
    test::caseName<CensusCase>);

// The process plays and would count as 1 under a known name, so the empty result comes from the
// failed process list.
TEST(DaemonCensusFailures, UnreadableProcessListGivesTheEmptySnapshot)
{
    hal::sim::SimWorld world;
    world.addDevice(DeviceSpec::output("Speakers", "sim.speakers"));
    ProcessSpec spec;
    spec.pid = 10;
    spec.bundleId = "com.spotify.client";
    spec.playing = true;
    world.addProcess(spec);
    world.failCall(SimCall::getProperty, hal::Status::unspecified,
                   {.object = hal::kSystemObject, .selector = hal::Selector::processObjectList, .scope = {}});
    const DaemonAudioSnapshot s = snapshotDaemonAudioProcesses(world);
    EXPECT_EQ(s.outputProcessCount, 0u);
    EXPECT_TRUE(s.playingApps.empty());
}

// When the daemon's running state cannot be read, its pid and the tool are still reported. It is
// not counted as replaying, since that would claim output nobody has confirmed.
TEST(DaemonCensusFailures, DaemonWhoseStateIsUnreadableStillCounts)
{
    hal::sim::SimWorld world;
    world.addDevice(DeviceSpec::output("Speakers", "sim.speakers"));
    ProcessSpec tool;
    tool.pid = 20;
    tool.bundleId = "com.rogueamoeba.audiohijack";
    world.addProcess(tool);
    ProcessSpec daemon;
    daemon.pid = 21;
    daemon.bundleId = kDaemon;
    const ObjectId daemonObject = world.addProcess(daemon);
    // Only the running state of the daemon's object fails. Its pid and identifier stay readable,
    // and the snapshot needs both to recognise it.
    world.failCall(SimCall::getProperty, hal::Status::unspecified,
                   {.object = daemonObject, .selector = hal::Selector::processIsRunningOutput, .scope = {}});
    const DaemonAudioSnapshot s = snapshotDaemonAudioProcesses(world);
    EXPECT_EQ(s.daemonPids, Pids{21});
    EXPECT_EQ(s.toolBits, RoutingTool::AudioHijack);
    EXPECT_EQ(s.replayedCount, 0u) << "nobody is known to produce output";
}

// Pids 10, 11 and 21 play, which gives the 3 output processes. With 10, 12 and 21 excluded, 10
// counts, 12 is silent and does not, and 21 counts once although it qualifies twice, which makes
// 2.
TEST(DaemonCensusExcluded, CountsExcludedPlayersAndTheReplayingDaemonOnce)
{
    hal::sim::SimWorld world;
    world.setDefaultOutput(world.addDevice(DeviceSpec::output("Speakers", "sim.speakers")));
    auto add = [&](std::int32_t pid, const char* bundleId, bool playing) {
        ProcessSpec spec;
        spec.pid = pid;
        spec.bundleId = bundleId;
        spec.playing = playing;
        world.addProcess(spec);
    };
    add(10, "com.cockos.reaper", true);   // excluded and playing
    add(11, "com.spotify.client", true);  // heard
    add(12, "com.bitwig.bitwigstudio", false); // excluded but silent
    add(20, "com.rogueamoeba.soundsource", false);
    add(21, kDaemon, true); // re-plays: every system-mix tap leaves it out
    const DaemonAudioSnapshot s = snapshotDaemonAudioProcesses(world);
    ASSERT_EQ(s.outputProcessCount, 3u);

    const std::vector<std::int32_t> excluded{10, 12, 21};
    EXPECT_EQ(excludedPlayingCount(s, excluded), 2u) << "pid 21 is both excluded and the daemon: once";
    // The playing daemon counts even when the caller excludes nobody, so an empty list does not
    // mean a count of 0.
    EXPECT_EQ(excludedPlayingCount(s, {}), 1u) << "the daemon alone";
}

} // namespace
} // namespace quavermint
