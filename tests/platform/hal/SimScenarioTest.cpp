#include "platform/hal/sim/SimScenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quavermint::hal::sim {
namespace {

using testing::HasSubstr;

TEST(SimScenario, BuildsDevicesProcessesAndDefaults)
{
    auto world = loadScenarioText(R"({
        "clock": "driven",
        "microphone": "notDetermined",
        "devices": [
            {"name": "Speakers", "uid": "sim.speakers", "output": [2, 6], "rate": 44100, "defaultOutput": true,
             "preferredStereo": [3, 4], "transport": "usb"},
            {"name": "Mic", "uid": "sim.mic", "input": [1], "defaultInput": true, "hidden": 0,
             "inputSignal": {"constant": 0.5}}
        ],
        "processes": [
            {"pid": 4242, "parent": 77, "bundleId": "com.spotify.client", "playing": true,
             "devices": ["sim.speakers"], "channels": [2, 3], "signal": {"sine": 440, "amplitude": 0.5}}
        ]})");

    ObjectId speakers = kNoObject;
    ASSERT_EQ(world->translateUidToDevice("sim.speakers", speakers), Status::ok);
    std::uint32_t output = 0;
    world->getUInt32(kSystemObject, globalAddress(Selector::defaultOutputDevice), output);
    EXPECT_EQ(output, speakers);
    BufferLayout layout;
    world->getBufferLayout(speakers, outputAddress(Selector::streamConfiguration), layout);
    EXPECT_EQ(layout.channelsPerBuffer, (std::vector<std::uint32_t>{2, 6}));
    StereoPair pair;
    world->getStereoPair(speakers, outputAddress(Selector::preferredChannelsForStereo), pair);
    EXPECT_EQ(pair, (StereoPair{3, 4}));
    std::uint32_t transport = 0;
    world->getUInt32(speakers, globalAddress(Selector::transportType), transport);
    EXPECT_EQ(transport, static_cast<std::uint32_t>(TransportType::usb));

    const ObjectId spotify = world->processObjectOf(4242);
    ASSERT_NE(spotify, kNoObject);
    std::int32_t parent = 0;
    world->getInt32(spotify, globalAddress(Selector::processParentPid), parent);
    EXPECT_EQ(parent, 77);
    std::uint32_t playing = 0;
    world->getUInt32(spotify, globalAddress(Selector::processIsRunningOutput), playing);
    EXPECT_EQ(playing, 1u);
    EXPECT_EQ(world->microphoneAuthorization(), MicrophoneAuthorization::notDetermined);
}

struct BadScenario {
    const char* why;
    const char* json;
    const char* message;
};

class SimScenarioErrors : public testing::TestWithParam<BadScenario> {};

TEST_P(SimScenarioErrors, NameWhatIsWrong)
{
    const BadScenario& c = GetParam();
    try {
        loadScenarioText(c.json);
        FAIL() << c.why << ": loaded";
    } catch (const SimScenarioError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.why;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimScenarioErrors, testing::Values(
    BadScenario{"not JSON", "{", "not valid JSON"},
    BadScenario{"a list at the top", "[]", "top level must be an object"},
    BadScenario{"device without uid", R"({"devices": [{"name": "x"}]})", "needs \"name\" and \"uid\""},
    BadScenario{"rate out of range", R"({"devices": [{"name": "x", "uid": "u", "rate": 0}]})", "\"rate\" must lie"},
    BadScenario{"unknown transport", R"({"devices": [{"name": "x", "uid": "u", "transport": "carrier pigeon"}]})",
                "unknown transport"},
    BadScenario{"uid twice", R"({"devices": [{"name": "x", "uid": "u"}, {"name": "y", "uid": "u"}]})", "used twice"},
    BadScenario{"process on a missing device", R"({"processes": [{"pid": 1, "devices": ["nope"]}]})",
                "no device has the uid \"nope\""},
    BadScenario{"wrong type", R"({"devices": [{"name": "x", "uid": "u", "output": "two"}]})",
                "\"output\" has the wrong type"},
    BadScenario{"bad clock", R"({"clock": "sundial"})", "\"clock\" must be"}));

} // namespace
} // namespace quavermint::hal::sim
