/*
 * Checks how listAudioApps merges three sources into one sorted list: the sound server's clients,
 * the process table and the desktop's running applications. Each test fills the fixture through
 * its helpers, calls list() and compares the rows with the expected ones, order included. The
 * helpers do not fill in for each other: a pid that is only an audio client has no path and no
 * application entry. Tests use such gaps to reach the fallbacks, and failCall on the sim to make
 * single reads fail.
 */
#include "platform/apps/AudioAppList.h"

#include "platform/hal/sim/SimWorld.h"
#include "support/FakeProcessTable.h"
#include "support/FakeRunningApplications.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using hal::ObjectId;
using hal::sim::SimCall;

struct Listed {
    std::string bundleId;
    std::string name;
    std::int32_t pid;
    bool playing;

    // Compares all four fields, so comparing two vectors of rows checks their content and their
    // order.
    friend bool operator==(const Listed&, const Listed&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Listed& l) {
        return os << "{" << l.bundleId << ", " << l.name << ", " << l.pid << ", " << (l.playing ? "playing" : "silent") << "}";
    }
};

// Keeps the order of the list but drops the icon bytes, which have a test of their own.
std::vector<Listed> summary(const std::vector<AudioApp>& apps) {
    std::vector<Listed> result;
    for (const AudioApp& app : apps) {
        result.push_back({app.bundleId, app.name, app.pid, app.playing});
    }
    return result;
}

// One machine: the sound server (sim), the process table and the desktop's running applications,
// kept consistent by the helpers below.
class AudioAppListTest : public testing::Test {
protected:
    // Pid 1 with parent 0 gives every parent chain an end. The tests pass 1 as the parent of a
    // process that was not started by another application.
    AudioAppListTest() {
        test::FakeProcessTable::Process init;
        init.parentPid = 0;
        init.executablePath = "/sbin/init";
        processes.add(1, init);
        world.setDefaultOutput(world.addDevice(hal::sim::DeviceSpec::output("Speakers", "sim.speakers")));
    }

    void process(std::int32_t pid, std::int32_t parent, const std::string& path) { processes.add(pid, parent, path); }

    void application(std::int32_t pid, const std::string& bundleId, const std::string& name, bool regular = true) {
        // The last icon byte is the pid, so a test can tell whose icon it got: pid 100 gives an
        // icon ending in 100.
        applications.add(os::RunningApplication{pid, bundleId, name, "", regular},
                         {0x89, 'P', 'N', 'G', static_cast<std::uint8_t>(pid)});
    }

    ObjectId audioClient(std::int32_t pid, const std::string& bundleId, bool playing) {
        hal::sim::ProcessSpec spec;
        spec.pid = pid;
        spec.bundleId = bundleId;
        spec.playing = playing;
        return world.addProcess(spec);
    }

    std::vector<AudioApp> list(bool withIcons = false, bool withServer = true) const {
        // A null server pointer stands for a machine without a sound server. The other two sources
        // are passed in either case.
        return listAudioApps(withIcons, AudioAppSources{withServer ? &world : nullptr, processes, applications});
    }

    hal::sim::SimWorld world;
    test::FakeProcessTable processes;
    test::FakeRunningApplications applications;
};

// The client is pid 102, and its parents lead over 101 to 100, the only pid with an application
// entry. The row therefore carries the identifier, name and pid of 100, not the client's own
// "firefox" and 102.
TEST_F(AudioAppListTest, BrowserHelperPlayingFoldsIntoTheBrowser) {
    process(100, 1, "/usr/lib/firefox/firefox");
    process(101, 100, "/usr/lib/firefox/firefox");
    process(102, 101, "/usr/lib/firefox/firefox");
    application(100, "org.mozilla.firefox", "Firefox");
    audioClient(102, "firefox", true);
    EXPECT_EQ(summary(list()), (std::vector<Listed>{{"org.mozilla.firefox", "Firefox", 100, true}}));
}

// With an empty identifier and no application entry, the last part of the executable path, "mpv",
// serves as both key and name.
TEST_F(AudioAppListTest, CommandLinePlayerWithoutIdentifierListsUnderItsProcessName) {
    process(300, 1, "/usr/bin/mpv");
    audioClient(300, "", true);
    EXPECT_EQ(summary(list()), (std::vector<Listed>{{"mpv", "mpv", 300, true}}));
}

// The identifier comes from the sound server and the name from the executable path. Both rows
// play, so the names decide the order: "paplay" comes before "speech-dispatcher".
TEST_F(AudioAppListTest, PlayingProcessWithIdentifierListsUnderItAndItsProcessName) {
    process(300, 1, "/usr/bin/paplay");
    audioClient(300, "paplay", true);
    process(301, 1, "/usr/bin/speech-dispatcher");
    audioClient(301, "org.freedesktop.speechd", true);
    EXPECT_EQ(summary(list()), (std::vector<Listed>{{"paplay", "paplay", 300, true},
                                                   {"org.freedesktop.speechd", "speech-dispatcher", 301, true}}));
}

// Pid 400 is both a regular application and a client, 401 only a client. Neither way into the list
// may let them through.
TEST_F(AudioAppListTest, ThisProductNeverLists) {
    process(400, 1, "/usr/local/bin/Quavermint");
    application(400, "com.quavermint.tray", "Quavermint");
    audioClient(400, "com.quavermint.tray", true);
    process(401, 1, "/usr/local/bin/QuavermintDaemon");
    audioClient(401, "com.quavermint.daemon", true);
    EXPECT_TRUE(list().empty());
}

TEST_F(AudioAppListTest, RoutingCompanionNeverListsInAnyCase) {
    process(500, 1, "/usr/bin/arkaudiod");
    audioClient(500, "COM.ROGUEAMOEBA.ARKAUDIOD", true);
    EXPECT_TRUE(list().empty());
}

// Pid 101 is also a silent client under another identifier, "gimp". That must neither add a second
// row nor mark the application as playing.
TEST_F(AudioAppListTest, WithoutAudioTheRegularApplicationsListSilentByName) {
    process(100, 1, "/usr/bin/zed");
    process(101, 1, "/usr/bin/gimp");
    process(102, 1, "/usr/bin/tracker");
    process(103, 1, "/usr/bin/noname");
    application(100, "dev.zed.Zed", "Zed");
    application(101, "org.gimp.GIMP", "GIMP");
    application(102, "org.tracker.Miner", "Tracker", false); // background: not listed
    application(103, "org.example.NoName", "");              // no name: the key stands in
    audioClient(101, "gimp", false);                         // a client, but silent
    // Byte order: capitals before small letters.
    EXPECT_EQ(summary(list()), (std::vector<Listed>{{"org.gimp.GIMP", "GIMP", 101, false},
                                                   {"dev.zed.Zed", "Zed", 100, false},
                                                   {"org.example.NoName", "org.example.NoName", 103, false}}));
}

// The parent of pid 700 is init, so following its parents reaches no application. The playing
// state goes to pid 600, which has no client of its own, and the service gets no row.
TEST_F(AudioAppListTest, PlayingServiceStartedByInitIsCreditedToTheRunningDaw) {
    process(600, 1, "/opt/REAPER/reaper");
    application(600, "reaper", "REAPER");
    process(700, 1, "/usr/lib/plugin-host"); // an out-of-process plug-in service
    audioClient(700, "com.example.plugin-host", true);
    EXPECT_EQ(summary(list()), (std::vector<Listed>{{"reaper", "REAPER", 600, true}}));
}

// The application named "0" would come first by byte order, but it is silent and so follows the
// three that play. Among those, "a" sorts before "ab" because it is a prefix of it.
TEST_F(AudioAppListTest, PlayingFirstThenByteOrderOfNames) {
    process(100, 1, "/usr/bin/b");
    process(101, 1, "/usr/bin/a");
    process(102, 1, "/usr/bin/zero");
    process(103, 1, "/usr/bin/ab");
    application(100, "app.b", "b");
    application(101, "app.a", "a");
    application(102, "app.zero", "0");
    application(103, "app.ab", "ab");
    audioClient(100, "b", true);
    audioClient(101, "a", true);
    audioClient(103, "ab", true);
    std::vector<std::string> names;
    for (const AudioApp& app : list()) {
        names.push_back(app.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "0"}));
}

TEST_F(AudioAppListTest, IconsOnlyWhenAskedForAndOnlyForApplications) {
    process(100, 1, "/usr/bin/player");
    application(100, "org.example.Player", "Player");
    process(300, 1, "/usr/bin/mpv");
    audioClient(300, "", true);

    for (const AudioApp& app : list(false)) {
        EXPECT_TRUE(app.iconPng.empty()) << app.name;
    }
    // The player that plays comes first, so index 0 is the process without an application entry
    // and index 1 the silent application with the icon.
    const std::vector<AudioApp> withIcons = list(true);
    ASSERT_EQ(withIcons.size(), 2u);
    EXPECT_TRUE(withIcons[0].iconPng.empty()) << "mpv has no icon";
    EXPECT_EQ(withIcons[1].iconPng, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 100}));
}

// Pid 300 plays and has a process name, yet it is known as an audio client only through the
// server, so it disappears without one.
TEST_F(AudioAppListTest, WithoutASoundServerOnlyRunningApplications) {
    process(100, 1, "/usr/bin/player");
    application(100, "org.example.Player", "Player");
    process(300, 1, "/usr/bin/mpv");
    audioClient(300, "", true);
    EXPECT_EQ(summary(list(false, false)), (std::vector<Listed>{{"org.example.Player", "Player", 100, false}}));
}

// Each entry but pid 100 lacks something a row needs. For the repeated pid 100 the application
// added first keeps the row.
TEST_F(AudioAppListTest, SkipsWhatCannotBeKeyedOrRead) {
    application(0, "org.example.Zero", "Zero");        // pid 0
    process(100, 1, "/usr/bin/player");
    application(100, "org.example.Player", "Player");
    application(100, "org.example.Again", "Again");     // pid already listed
    application(200, "", "Vanished");                  // no identifier, no process name
    audioClient(300, "", true);                        // playing, but no process name either
    const ObjectId unreadable = audioClient(301, "org.example.Unreadable", true);
    // The failure is limited to the pid property of this one object, so the reads for the other
    // clients still succeed.
    world.failCall(SimCall::getProperty, hal::Status::unspecified,
                   {.object = unreadable, .selector = hal::Selector::processPid, .scope = {}});
    EXPECT_EQ(summary(list()), (std::vector<Listed>{{"org.example.Player", "Player", 100, false}}));
}

// The application is listed as silent although its client plays, because the playing state can
// only be learnt from the list that fails here.
TEST_F(AudioAppListTest, UnreadableProcessListLeavesTheRunningApplications) {
    process(100, 1, "/usr/bin/player");
    application(100, "org.example.Player", "Player");
    audioClient(100, "player", true);
    world.failCall(SimCall::getProperty, hal::Status::unspecified,
                   {.object = hal::kSystemObject, .selector = hal::Selector::processObjectList, .scope = {}});
    EXPECT_EQ(summary(list()), (std::vector<Listed>{{"org.example.Player", "Player", 100, false}}));
}

} // namespace
} // namespace quavermint
