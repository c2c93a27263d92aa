// listAudioApps as the application calls it: the process's own sound server (here the sim, chosen
// through QUAVERMINT_AUDIO_BACKEND as a real run would), the real /proc and the desktop entries of
// the XDG folders. A program of its own: the process keeps the first server it opens.
#include "platform/apps/AudioAppList.h"

#include "platform/hal/backends/SoundServerFactory.h"
#include "support/TempDir.h"
#include "support/XdgDataFixture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fstream>

#include <unistd.h>

namespace quavermint {
namespace {

TEST(AudioAppListMachine, ListsThisProcessPlayingThroughTheSoundServer) {
    test::ScopedHome home;
    test::XdgDataFixture xdg;
    test::ScopedEnv dataHome("XDG_DATA_HOME", xdg.folders()[0].c_str());
    test::ScopedEnv dataDirs("XDG_DATA_DIRS", xdg.dataDirsList().c_str());

    test::TempDir dir{"qm-scenario"};
    const auto scenario = dir / "scenario.json";
    std::ofstream(scenario) << R"({"clock": "driven",
        "devices": [{"name": "Speakers", "uid": "sim.speakers", "output": [2], "defaultOutput": true}],
        "processes": [{"pid": )" << getpid() << R"(, "bundleId": "org.example.self-test", "playing": true}]})";
    test::ScopedEnv backend(hal::kAudioBackendVariable, ("sim:" + scenario.string()).c_str());

    const std::vector<AudioApp> apps = listAudioApps(true);
    const auto self = std::find_if(apps.begin(), apps.end(), [](const AudioApp& a) { return a.pid == getpid(); });
    ASSERT_NE(self, apps.end());
    EXPECT_EQ(self->bundleId, "org.example.self-test");
    EXPECT_EQ(self->name, program_invocation_short_name) << "the test program's own name";
    EXPECT_TRUE(self->playing);
    EXPECT_TRUE(self->iconPng.empty());
}

} // namespace
} // namespace quavermint
