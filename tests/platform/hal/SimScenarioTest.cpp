/*
 * Loads simulated sound worlds from JSON text and checks both outcomes. For good text, the tests
 * find devices by uid and processes by pid in the world that loadScenarioText returns, then read
 * properties back through its getters. For bad text, a table of cases expects a SimScenarioError
 * whose message tells which field or rule was broken. The last test loads values at limits that
 * many of the table's cases overstep, so both need changing when a limit moves.
 */
#include "platform/hal/sim/SimScenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quavermint::hal::sim {
namespace {

using testing::HasSubstr;

TEST(SimScenario, BuildsDevicesProcessesAndDefaults)
{
    // The process refers to its device by uid, which must match a device declared in the same
    // text. The preferred pair 3 and 4 lies within the 2 + 6 = 8 output channels, in the second
    // stream. The number 0 for "hidden" has to load too.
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
    // Stops the test here if the uid is not found, since the reads below all depend on this id.
    ASSERT_EQ(world->translateUidToDevice("sim.speakers", speakers), Status::ok);
    std::uint32_t output = 0;
    world->getUInt32(kSystemObject, globalAddress(Selector::defaultOutputDevice), output);
    EXPECT_EQ(output, speakers);
    BufferLayout layout;
    world->getBufferLayout(speakers, outputAddress(Selector::streamConfiguration), layout);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(layout.channelsPerBuffer, (std::vector<std::uint32_t>{2, 6}));
    StereoPair pair;
    world->getStereoPair(speakers, outputAddress(Selector::preferredChannelsForStereo), pair);
    EXPECT_EQ(pair, (StereoPair{3, 4}));
    std::uint32_t transport = 0;
    world->getUInt32(speakers, globalAddress(Selector::transportType), transport);
    EXPECT_EQ(transport, static_cast<std::uint32_t>(TransportType::usb));

    const ObjectId spotify = world->processObjectOf(4242);
    ASSERT_NE(spotify, kNoObject);
    // The getter's status is not checked, but the variable starts at a value other than the
    // expected 77, so a read that leaves it untouched still fails the comparison. The same holds
    // for playing below, which goes from 0 to 1.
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
    // Only a fragment that must occur somewhere in the error text, so the wording around it may
    // change freely.
    const char* message;
};

class SimScenarioErrors : public testing::TestWithParam<BadScenario> {};

TEST_P(SimScenarioErrors, NameWhatIsWrong)
{
    const BadScenario& c = GetParam();
    try {
        loadScenarioText(c.json);
        // Reached only when the bad text loads without throwing; without this line such a case
        // would pass unnoticed. An exception of another type is not caught here and fails the test
        // as well.
        FAIL() << c.why << ": loaded";
    } catch (const SimScenarioError& e) {
        // The suite is instantiated without a name generator, so GoogleTest numbers the cases by
        // position. Printing why tells which row failed, even after rows are inserted and the
        // numbers shift.
        EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.why;
    }
}

// Two kinds of range error are kept apart. A value that does not fit the field's type "is out of
// range", such as latency 4294967296, one past the 32-bit maximum, or a channel count of -2. A
// value that fits the type but breaks the field's own limit gets a message with the bounds:
// 4294967295 channels fit 32 bits but exceed 256. The rate 1e400 is too large even for a double
// and is reported as invalid JSON, while 1e39 overflows only a float. A null pid gets the same
// message as pid 0, not a wrong-type error.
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
    BadScenario{"bad clock", R"({"clock": "sundial"})", "\"clock\" must be"},
    // Lists and objects of the wrong shape.
    BadScenario{"devices as a number", R"({"devices": 5})", "\"devices\" must be a list"},
    BadScenario{"devices as an object", R"({"devices": {"name": "x", "uid": "u"}})", "\"devices\" must be a list"},
    BadScenario{"processes as a string", R"({"processes": "spotify"})", "\"processes\" must be a list"},
    BadScenario{"a device that is a number", R"({"devices": [7]})", "devices[0]: must be an object"},
    BadScenario{"self as a list", R"({"self": [0]})", "\"self\" must be an object"},
    BadScenario{"tap capabilities as a string", R"({"tapCapabilities": "all"})", "\"tapCapabilities\" must be an object"},
    // Numbers too large for any type, or for their field.
    BadScenario{"rate beyond a double", R"({"devices": [{"name": "x", "uid": "u", "rate": 1e400}]})",
                "not valid JSON"},
    BadScenario{"latency beyond 32 bits", R"({"devices": [{"name": "x", "uid": "u", "latency": 4294967296}]})",
                "\"latency\" is out of range"},
    BadScenario{"hidden beyond 64 bits", R"({"devices": [{"name": "x", "uid": "u", "hidden": 123456789012345678901234}]})",
                "\"hidden\" is out of range"},
    BadScenario{"safety offset below zero", R"({"devices": [{"name": "x", "uid": "u", "safetyOffset": -1}]})",
                "\"safetyOffset\" is out of range"},
    BadScenario{"a fraction for a count", R"({"devices": [{"name": "x", "uid": "u", "bufferFrames": 1.5}]})",
                "\"bufferFrames\" must be a whole number"},
    BadScenario{"amplitude beyond a float", R"({"processes": [{"pid": 1, "signal": {"sine": 440, "amplitude": 1e39}}]})",
                "\"amplitude\" is out of range"},
    BadScenario{"channel value beyond a float",
                R"({"devices": [{"name": "x", "uid": "u", "inputSignal": {"perChannel": [0.5, -1e39]}}]})",
                "\"perChannel\"[1] is out of range"},
    // Counts, pids and channels out of range.
    BadScenario{"a stream of no channels", R"({"devices": [{"name": "x", "uid": "u", "output": [2, 0]}]})",
                "\"output\" channel counts must lie between 1 and 256"},
    BadScenario{"a stream of 2^32 - 1 channels", R"({"devices": [{"name": "x", "uid": "u", "input": [4294967295]}]})",
                "\"input\" channel counts must lie between 1 and 256"},
    BadScenario{"a negative channel count", R"({"devices": [{"name": "x", "uid": "u", "output": [-2]}]})",
                "\"output\"[0] is out of range"},
    BadScenario{"seventeen streams",
                R"({"devices": [{"name": "x", "uid": "u", "output": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]}]})",
                "may hold at most 16 streams"},
    BadScenario{"buffer too large", R"({"devices": [{"name": "x", "uid": "u", "bufferFrames": 4294967295}]})",
                "\"bufferFrames\" must lie between 1 and 65536"},
    BadScenario{"buffer of no frames", R"({"devices": [{"name": "x", "uid": "u", "bufferFrames": 0}]})",
                "\"bufferFrames\" must lie between 1 and 65536"},
    BadScenario{"hog pid below -1", R"({"devices": [{"name": "x", "uid": "u", "hogPid": -2}]})",
                "\"hogPid\" must lie between -1 and"},
    BadScenario{"negative pid", R"({"processes": [{"pid": -5}]})", "\"pid\" must lie between 1 and"},
    BadScenario{"pid 0", R"({"processes": [{"pid": 0}]})", "\"pid\" must lie between 1 and"},
    BadScenario{"pid beyond 32 bits", R"({"processes": [{"pid": 4294967296}]})", "\"pid\" is out of range"},
    BadScenario{"a null pid", R"({"processes": [{"pid": null}]})", "\"pid\" must lie between 1 and"},
    BadScenario{"negative parent", R"({"processes": [{"pid": 1, "parent": -1}]})", "\"parent\" must lie between 0 and"},
    BadScenario{"negative self pid", R"({"self": {"pid": -1}})", "\"pid\" must lie between 0 and"},
    BadScenario{"channel beyond any device", R"({"processes": [{"pid": 1, "channels": [0, 4096]}]})",
                "\"channels\" must name device channels below 4096"},
    BadScenario{"negative channel", R"({"processes": [{"pid": 1, "channels": [-1]}]})", "\"channels\"[0] is out of range"}));

// The largest values each field takes still load.
TEST(SimScenario, LoadsValuesAtTheEdgesOfTheirFields)
{
    // Sixteen streams of 256 channels make 4096 channels, so 4095 is the highest index a process
    // may name; written as 4095.0 it still counts as whole. Latency is 2^32 - 1, the hog pid and
    // the process pid are 2^31 - 1, parent 0 is the lowest allowed, and 3.4e38 lies just below the
    // largest float.
    auto world = loadScenarioText(R"({
        "clock": "driven",
        "devices": [{"name": "Wide", "uid": "sim.wide", "bufferFrames": 65536, "latency": 4294967295, "hogPid": 2147483647,
                     "output": [256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256]}],
        "processes": [{"pid": 2147483647, "parent": 0, "devices": ["sim.wide"], "channels": [4094, 4095.0],
                       "signal": {"constant": 3.4e38}}]})");
    ObjectId wide = kNoObject;
    ASSERT_EQ(world->translateUidToDevice("sim.wide", wide), Status::ok);
    BufferLayout layout;
    world->getBufferLayout(wide, outputAddress(Selector::streamConfiguration), layout);
    // Parentheses matter here: they build sixteen elements of 256, whereas braces would build the
    // two elements 16 and 256.
    EXPECT_EQ(layout.channelsPerBuffer, std::vector<std::uint32_t>(16, 256));
    // Shows that the largest pid was kept intact, since the process is looked up by that same
    // number.
    EXPECT_NE(world->processObjectOf(2147483647), kNoObject);
}

} // namespace
} // namespace quavermint::hal::sim
