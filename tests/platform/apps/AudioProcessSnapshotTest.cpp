/*
 * Checks the census that snapshotAudioProcesses takes of the sound server's processes: how many
 * produce output, on which side of the default output they play, which known applications are
 * among them, and which routing tools work through a playing companion process. Each test adds
 * processes to the sim and only then takes a snapshot, since the snapshot is a copy of that
 * moment. Failures are injected per object and property, so a test can break one read and leave
 * the others working.
 */
#include "platform/apps/AudioProcessSnapshot.h"

#include "platform/apps/ProductBundleId.h"
#include "core/ipc/RoutingTool.h"
#include "platform/hal/sim/SimWorld.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using hal::ObjectId;
using hal::sim::DeviceSpec;
using hal::sim::ProcessSpec;
using hal::sim::SimCall;
using Names = std::vector<std::string>;
namespace RoutingTool = ipc::RoutingTool;

constexpr const char* kCompanion = "com.rogueamoeba.arkaudiod";

class AudioProcessSnapshotTest : public testing::Test {
protected:
    // Two outputs, with the speakers as the default, so a process that plays only on the
    // headphones counts as elsewhere.
    AudioProcessSnapshotTest() {
        speakers = world.addDevice(DeviceSpec::output("Speakers", "sim.speakers"));
        headphones = world.addDevice(DeviceSpec::output("Headphones", "sim.headphones"));
        world.setDefaultOutput(speakers);
    }

    ObjectId add(std::int32_t pid, const std::string& bundleId, bool playing, std::vector<ObjectId> devices = {}) {
        ProcessSpec spec;
        spec.pid = pid;
        spec.bundleId = bundleId;
        spec.playing = playing;
        spec.outputDevices = std::move(devices);
        return world.addProcess(spec);
    }

    AudioProcessSnapshot snapshot() const { return snapshotAudioProcesses(world); }

    hal::sim::SimWorld world;
    ObjectId speakers = hal::kNoObject;
    ObjectId headphones = hal::kNoObject;
};

// Both processes exist but are silent. A tool that merely runs is not reported while its companion
// does not play.
TEST_F(AudioProcessSnapshotTest, NothingOutputtingIsAllZeroEvenWithToolsRunning) {
    add(100, "com.rogueamoeba.soundsource", false);
    add(101, "com.spotify.client", false);
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.outputtingCount, 0u);
    EXPECT_EQ(s.routingTools, 0u);
    EXPECT_TRUE(s.companionPids.empty());
    EXPECT_TRUE(s.toolNames.empty());
    EXPECT_TRUE(s.playingApps.empty());
    EXPECT_EQ(s.onDefaultCount + s.elsewhereCount + s.excludedCount, 0u);
}

// The tool itself is silent and its companion makes the sound. The companion is the one outputting
// process and at the same time the one excluded.
TEST_F(AudioProcessSnapshotTest, SoundSourceWithItsCompanionReplaying) {
    add(100, "com.rogueamoeba.soundsource", false);
    add(200, kCompanion, true);
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.routingTools, RoutingTool::SoundSource);
    EXPECT_EQ(s.toolNames, Names{"SoundSource"});
    EXPECT_EQ(s.companionPids, std::vector<std::int32_t>{200});
    EXPECT_EQ(s.outputtingCount, 1u);
    EXPECT_EQ(s.excludedCount, 1u);
    EXPECT_TRUE(s.playingApps.empty()) << "the companion is no known application";
}

// The tools are added in a different order from the one expected, so the names cannot simply
// follow the process list. The two objects of pid 200 raise outputtingCount to 2, while
// companionPids and excludedCount go by pid and stay at one entry.
TEST_F(AudioProcessSnapshotTest, ToolNamesFollowTheTableOrderAndCompanionsAreCountedOnce) {
    add(100, "COM.ROGUEAMOEBA.PIEZO", false);
    add(101, "com.rogueamoeba.audiohijack", false);
    add(102, "com.rogueamoeba.SoundSource", false);
    add(103, "com.rogueamoeba.loopback", false);
    add(200, kCompanion, true);
    add(200, "COM.ROGUEAMOEBA.ARKAUDIOD", true); // a second object of the same process
    add(201, kCompanion, false);                // silent companion: not collected
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.routingTools, RoutingTool::SoundSource | RoutingTool::AudioHijack | RoutingTool::Piezo | RoutingTool::Loopback);
    EXPECT_EQ(s.toolNames, (Names{"SoundSource", "Audio Hijack", "Piezo", "Loopback"}));
    EXPECT_EQ(s.companionPids, std::vector<std::int32_t>{200});
    EXPECT_EQ(s.outputtingCount, 2u);
    EXPECT_EQ(s.excludedCount, 1u);
}

// The companion plays, but neither of the two tools beside it is enough to report one. Its pid is
// then not collected, and it counts as an ordinary outputting process, with nothing excluded.
TEST_F(AudioProcessSnapshotTest, LoopbackAloneReportsNoTool) {
    add(100, "com.rogueamoeba.loopback", false);
    add(101, "com.rogueamoeba.farrago", false);
    add(200, kCompanion, true);
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.routingTools, 0u);
    EXPECT_TRUE(s.toolNames.empty());
    EXPECT_TRUE(s.companionPids.empty());
    EXPECT_EQ(s.excludedCount, 0u);
    EXPECT_EQ(s.outputtingCount, 1u);
}

// An unreadable running state keeps the companion's pid in the list but does not make it an
// outputting process. So one companion stands beside an outputtingCount of 0, and excludedCount
// must stay at 0 too.
TEST_F(AudioProcessSnapshotTest, CompanionWhoseStateCannotBeReadStillCounts) {
    add(100, "com.rogueamoeba.soundsource", false);
    const ObjectId companion = add(200, kCompanion, false);
    world.failCall(SimCall::getProperty, hal::Status::unspecified,
                   {.object = companion, .selector = hal::Selector::processIsRunningOutput, .scope = {}});
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.companionPids, std::vector<std::int32_t>{200});
    EXPECT_EQ(s.outputtingCount, 0u);
    EXPECT_EQ(s.excludedCount, 0u) << "never more than the outputting processes";
}

// The capitals and the extra ".helper" still match a known prefix, while "com.spotify" is too
// short and gives no name. It is still counted, which makes 2 outputting processes but one name;
// the silent third adds to neither.
TEST_F(AudioProcessSnapshotTest, KnownApplicationsByPrefixIgnoringCase) {
    add(100, "COM.SPOTIFY.CLIENT.helper", true);
    add(101, "com.spotify", true); // shorter than the prefix
    add(102, "org.videolan.vlc", false);
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.outputtingCount, 2u);
    EXPECT_EQ(s.playingApps, Names{"Spotify"});
    EXPECT_EQ(knownAudioAppName("com.image-line.flstudio.21"), "FL Studio");
    EXPECT_EQ(knownAudioAppName(""), "");
}

// Pid 101 plays on both devices and counts as on the default only, so 100 and 101 make 2 and the
// other three make 3, together the 5 outputting. Names appear once however many processes share
// them, and the unknown pid 104 is counted without a name.
TEST_F(AudioProcessSnapshotTest, DefaultOutputOrElsewhereEachNameOnce) {
    add(100, "com.google.Chrome.helper", true, {speakers});
    add(101, "com.google.chrome.helper.renderer", true, {speakers, headphones});
    add(102, "org.mozilla.firefox", true, {headphones});
    add(103, "org.mozilla.firefox", true, {headphones});
    add(104, "com.example.unknown", true, {headphones});
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.outputtingCount, 5u);
    EXPECT_EQ(s.onDefaultCount, 2u);
    EXPECT_EQ(s.elsewhereCount, 3u);
    EXPECT_EQ(s.appsOnDefault, Names{"Chrome"});
    EXPECT_EQ(s.appsElsewhere, Names{"Firefox"});
    EXPECT_EQ(s.playingApps, (Names{"Chrome", "Firefox"}));
}

// Without a default there is nothing to compare a process's devices with, so both placement counts
// stay 0 and no longer add up to outputtingCount.
TEST_F(AudioProcessSnapshotTest, WithoutADefaultOutputNothingIsPlacedButAllIsCounted) {
    add(100, "com.spotify.client", true, {speakers});
    world.setDefaultOutput(hal::kNoObject);
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.outputtingCount, 1u);
    EXPECT_EQ(s.onDefaultCount + s.elsewhereCount, 0u);
    EXPECT_EQ(s.playingApps, Names{"Spotify"});
}

// The product is recognised by how the identifier begins, without a check for a dot after the
// prefix, and with case respected. This differs from the known applications, which match in any
// case.
TEST_F(AudioProcessSnapshotTest, ThisProductsProcessesAreNeverCounted) {
    add(100, "com.quavermint.tray", true);
    add(101, "com.quavermintish.other", true); // begins with the prefix too
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.outputtingCount, 0u);
    EXPECT_TRUE(isProductBundleId("com.quavermint"));
    EXPECT_FALSE(isProductBundleId("COM.QUAVERMINT.tray")) << "compared exactly";
    EXPECT_FALSE(isProductBundleId("com.quaver"));
}

// The added process plays and would give a count of 1, so the zero shows that the failed read
// leads to an empty result.
TEST_F(AudioProcessSnapshotTest, UnreadableProcessListGivesTheEmptySnapshot) {
    add(100, "com.spotify.client", true);
    world.failCall(SimCall::getProperty, hal::Status::unspecified,
                   {.object = hal::kSystemObject, .selector = hal::Selector::processObjectList, .scope = {}});
    const AudioProcessSnapshot s = snapshot();
    EXPECT_EQ(s.outputtingCount, 0u);
    EXPECT_TRUE(s.playingApps.empty());
}

// The devices come back in the order the process was given them. An object id that was never added
// gives an empty list, not an error.
TEST_F(AudioProcessSnapshotTest, OutputDevicesOfAProcess) {
    const ObjectId both = add(100, "com.spotify.client", true, {speakers, headphones});
    EXPECT_EQ(processOutputDevices(world, both), (std::vector<ObjectId>{speakers, headphones}));
    EXPECT_TRUE(processOutputDevices(world, 9999).empty());
}

} // namespace
} // namespace quavermint
