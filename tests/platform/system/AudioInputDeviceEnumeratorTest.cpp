/*
 * Covers the microphone side of device handling: which inputs are listed and in what order, how
 * the transport type becomes a label and flags, how failed property reads are treated, and how a
 * stored UID is turned into a device id. Each listing or resolving test sets up a simulated world,
 * calls the enumerator and compares ids, names or captured log lines. The resolve tests follow one
 * path: the requested UID, then the default input, then the first listed device, then zero.
 */
#include "platform/system/AudioInputDeviceEnumerator.h"
#include "support/DeviceIdByUid.h"
#include "support/CaseName.h"
#include "support/LogLineCapture.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using hal::ObjectId;
using hal::sim::DeviceSpec;
using test::SimWorldBuilder;

// One channel is the default here, so a test that expects 2 has to ask for it and thereby shows
// that the count is read from the device.
DeviceSpec mic(const std::string& name, const std::string& uid, std::uint32_t channels = 1)
{
    return DeviceSpec::input(name, uid, channels);
}

using test::idOf;

std::vector<std::string> namesOf(const std::vector<AudioInputDeviceEnumerator::Device>& devices)
{
    std::vector<std::string> names;
    for (const auto& device : devices) {
        names.push_back(device.name);
    }
    return names;
}

TEST(AudioInputDeviceEnumerator, ListsOnlySelectableInputsDefaultFirstThenByName)
{
    DeviceSpec hidden = mic("Hidden Mic", "sim.hidden");
    hidden.hidden = 1u;
    DeviceSpec visibleFlag = mic("b-Mic", "sim.b");
    // An explicit 0 must leave the device listed, so what counts is the value of the hidden
    // property and not its presence.
    visibleFlag.hidden = 0u;
    DeviceSpec unnamed = mic("", "sim.unnamed");
    // The devices are added out of name order, so the listing has to sort them itself. The
    // Quavermint device has the same built-in transport as the other microphones, which leaves its
    // UID as the reason to drop it.
    auto world = SimWorldBuilder()
                     .output("Speakers", "sim.speakers")
                     .device(visibleFlag)
                     .device(mic("A-Mic", "sim.a", 2))
                     .device(mic("Zoom", "sim.zoom"), false, true)
                     .device(mic("Quavermint Input", "com.quavermint.virtual-input"))
                     .device(hidden)
                     .device(unnamed)
                     .device(mic("a-mic lower", "sim.lower"))
                     .build();

    AudioInputDeviceEnumerator enumerator(*world);
    const auto devices = enumerator.list();

    // Zoom leads because it is the default input, although its name would sort after A-Mic. The
    // rest follow in byte order: 'A' is 65, 'a' is 97 and 'b' is 98, which gives A-Mic, a-mic
    // lower, b-Mic.
    EXPECT_EQ(namesOf(devices), (std::vector<std::string>{"Zoom", "A-Mic", "a-mic lower", "b-Mic"}))
        << "our own, hidden, output-only and unnamed devices never list; upper case sorts first";
    // The fatal form ends the test here on a wrong count, before the indexing below could run past
    // the end.
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_TRUE(devices[0].isDefault);
    EXPECT_EQ(devices[1].uid, "sim.a");
    EXPECT_EQ(devices[1].inputChannels, 2u);
    EXPECT_EQ(devices[1].nominalSampleRate, 48000.0);
    EXPECT_EQ(devices[1].transportLabel, "Built-in");
    EXPECT_EQ(devices[1].id, idOf(*world, "sim.a"));
}

// One row of the transport table. The text in why is added to each failure message, so a failing
// row can be told from the others.
struct TransportCase {
    const char* why;
    hal::TransportType transport;
    const char* label;
    bool isVirtual;
    bool isBluetooth;
};

class InputTransport : public testing::TestWithParam<TransportCase> {};

// Each row runs with a world of one microphone, so devices[0] is the device whose transport was
// set. Label and flags are checked apart because they do not map one to one: both aggregate types
// are labelled "Aggregate" yet count as virtual, and an unknown transport has an empty label but
// still lists.
TEST_P(InputTransport, LabelAndFlagsComeFromTheTransportType)
{
    const TransportCase& c = GetParam();
    DeviceSpec spec = mic("Mic", "sim.mic");
    spec.transport = c.transport;
    auto world = SimWorldBuilder().device(spec, false, true).build();

    const auto devices = AudioInputDeviceEnumerator(*world).list();

    ASSERT_EQ(devices.size(), 1u) << c.why;
    EXPECT_EQ(devices[0].transportLabel, c.label) << c.why;
    EXPECT_EQ(devices[0].isVirtual, c.isVirtual) << c.why;
    EXPECT_EQ(devices[0].isBluetooth, c.isBluetooth) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, InputTransport, testing::Values(
    TransportCase{"built-in", hal::TransportType::builtIn, "Built-in", false, false},
    TransportCase{"usb", hal::TransportType::usb, "USB", false, false},
    TransportCase{"bluetooth", hal::TransportType::bluetooth, "Bluetooth", false, true},
    TransportCase{"bluetooth LE", hal::TransportType::bluetoothLE, "Bluetooth", false, true},
    TransportCase{"firewire", hal::TransportType::fireWire, "FireWire", false, false},
    TransportCase{"thunderbolt", hal::TransportType::thunderbolt, "Thunderbolt", false, false},
    TransportCase{"pci", hal::TransportType::pci, "PCI", false, false},
    TransportCase{"displayport", hal::TransportType::displayPort, "Display", false, false},
    TransportCase{"hdmi", hal::TransportType::hdmi, "Display", false, false},
    TransportCase{"avb", hal::TransportType::avb, "Network", false, false},
    TransportCase{"aggregate", hal::TransportType::aggregate, "Aggregate", true, false},
    TransportCase{"automatic aggregate", hal::TransportType::autoAggregate, "Aggregate", true, false},
    TransportCase{"virtual", hal::TransportType::virtualDevice, "Virtual", true, false},
    TransportCase{"continuity wired", hal::TransportType::continuityWired, "iPhone", false, false},
    TransportCase{"continuity wireless", hal::TransportType::continuityWireless, "iPhone", false, false},
    TransportCase{"unknown", hal::TransportType::unknown, "", false, false}),
    test::caseName<TransportCase>);

TEST(AudioInputDeviceEnumerator, UnreadableTransportLeavesTheLabelEmpty)
{
    auto world = SimWorldBuilder().device(mic("Mic", "sim.mic"), false, true).build();
    // The match gives kNoObject instead of a device id, and no count is passed, unlike the
    // failures in the name test below. The transport read of the microphone has to fail through it
    // for the label to come out empty.
    world->failCall(hal::sim::SimCall::getProperty, hal::Status::unspecified,
                    {.object = hal::kNoObject, .selector = hal::Selector::transportType, .scope = {}});
    const auto devices = AudioInputDeviceEnumerator(*world).list();
    // An unreadable transport costs the device its label and not its place in the list.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].transportLabel, "");
    EXPECT_FALSE(devices[0].isVirtual);
}

TEST(AudioInputDeviceEnumerator, NameReadIsTriedTwice)
{
    auto world = SimWorldBuilder().device(mic("Mic", "sim.mic"), false, true).build();
    const ObjectId device = idOf(*world, "sim.mic");
    AudioInputDeviceEnumerator enumerator(*world);
    const hal::sim::FailureMatch nameOfMic{.object = device, .selector = hal::Selector::name, .scope = {}};

    // The last argument limits the failure to one read, so the first try fails and the second one
    // returns "Mic".
    world->failCall(hal::sim::SimCall::getProperty, hal::Status::unspecified, nameOfMic, 1);
    std::string name = "untouched";
    EXPECT_TRUE(enumerator.deviceName(device, name));
    EXPECT_EQ(name, "Mic");

    // Two failures use up both tries. The output string must then keep its old value, so a caller
    // can preset a fallback name before the call.
    world->failCall(hal::sim::SimCall::getProperty, hal::Status::unspecified, nameOfMic, 2);
    name = "untouched";
    EXPECT_FALSE(enumerator.deviceName(device, name));
    EXPECT_EQ(name, "untouched");
    // The zero id is answered quietly with no channels and not selectable, so callers may pass on
    // the result of a failed lookup.
    EXPECT_EQ(enumerator.inputChannelCount(hal::kNoObject), 0u);
    EXPECT_FALSE(enumerator.isSelectableInput(hal::kNoObject));
}

TEST(AudioInputDeviceEnumerator, UidLongerThan511BytesCannotBeRead)
{
    // The UID is 512 bytes long, one more than the longest that can be read.
    auto world = SimWorldBuilder().device(mic("Long", std::string(512, 'u')), false, true).build();
    AudioInputDeviceEnumerator enumerator(*world);
    std::string uid;
    EXPECT_FALSE(enumerator.deviceUid(idOf(*world, std::string(512, 'u')), uid));
    // Without a readable UID the device is left out of the list, even though it is the default
    // input and has a name.
    EXPECT_TRUE(enumerator.list().empty());
}

// The capture is a fixture member, so it is in place before the test body runs and sees each line
// that resolve logs.
class Resolve : public testing::Test {
protected:
    test::LogLineCapture log;
};

TEST_F(Resolve, EmptyUidTakesTheDefaultInputSilently)
{
    auto world = SimWorldBuilder().device(mic("A-Mic", "sim.a")).device(mic("Zoom", "sim.zoom"), false, true).build();
    // The flag starts with the opposite of the expected value, here and in the tests below that
    // check it, so the check fails if resolve leaves it unwritten.
    bool fellBack = true;
    // An empty UID means that no particular microphone was asked for. Taking the default is then
    // the normal answer, so the flag is false and nothing is logged.
    EXPECT_EQ(AudioInputDeviceEnumerator(*world).resolve("", &fellBack), idOf(*world, "sim.zoom"));
    EXPECT_FALSE(fellBack);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Resolve, PresentUidIsTakenAsIs)
{
    auto world = SimWorldBuilder().device(mic("A-Mic", "sim.a")).device(mic("Zoom", "sim.zoom"), false, true).build();
    bool fellBack = true;
    // A-Mic is not the default, so this result can only come from the UID that was passed in.
    EXPECT_EQ(AudioInputDeviceEnumerator(*world).resolve("sim.a", &fellBack), idOf(*world, "sim.a"));
    EXPECT_FALSE(fellBack);
}

TEST_F(Resolve, MissingUidFallsBackToTheDefaultWithAWarning)
{
    auto world = SimWorldBuilder().device(mic("A-Mic", "sim.a")).device(mic("Zoom", "sim.zoom"), false, true).build();
    bool fellBack = false;
    // Here a particular microphone was asked for and is gone. The id is the same default as for an
    // empty UID, but the flag and the warning tell the caller that the choice was not honoured.
    EXPECT_EQ(AudioInputDeviceEnumerator(*world).resolve("sim.unplugged", &fellBack), idOf(*world, "sim.zoom"));
    EXPECT_TRUE(fellBack);
    EXPECT_EQ(log.count("Microphone 'sim.unplugged' is not present; falling back to the default input",
                        spdlog::level::warn),
              1);
}

TEST_F(Resolve, UnselectableDefaultGivesTheFirstListedDevice)
{
    DeviceSpec ours = mic("Quavermint Input", "com.quavermint.virtual-input");
    ours.transport = hal::TransportType::virtualDevice;
    // The default input is our own virtual device, which may not be selected. The next choice is
    // the first entry of the sorted list, so sim.a is expected although sim.b was added first.
    auto world = SimWorldBuilder()
                     .device(mic("b-Mic", "sim.b"))
                     .device(mic("A-Mic", "sim.a"))
                     .device(ours, false, true)
                     .build();
    bool fellBack = false;
    EXPECT_EQ(AudioInputDeviceEnumerator(*world).resolve("", &fellBack), idOf(*world, "sim.a"));
    // Even with an empty UID, the flag is set once the default itself has to be replaced.
    EXPECT_TRUE(fellBack);
    EXPECT_EQ(AudioInputDeviceEnumerator(*world).resolve("", nullptr), idOf(*world, "sim.a"))
        << "the flag is optional";
}

TEST_F(Resolve, NoSelectableDeviceGivesZeroWithAWarning)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").build();
    bool fellBack = true;
    // One call produces both warnings: the named microphone is missing, and the fallback then
    // finds nothing, since the speakers are not an input.
    EXPECT_EQ(AudioInputDeviceEnumerator(*world).resolve("sim.gone", &fellBack), hal::kNoObject);
    EXPECT_EQ(log.count("No selectable audio input device on this machine", spdlog::level::warn), 1);
    EXPECT_EQ(log.count("Microphone 'sim.gone' is not present", spdlog::level::warn), 1);
}

// The UID must begin with the prefix and carry something after it. The bare "com.quavermint" is
// too short, and the last case contains the text but does not start with it.
TEST(AudioInputDeviceEnumerator, OwnDevicesAreThoseWithOurUidPrefix)
{
    EXPECT_TRUE(AudioInputDeviceEnumerator::isQuavermintOwned("com.quavermint.virtual-input"));
    EXPECT_FALSE(AudioInputDeviceEnumerator::isQuavermintOwned("com.quavermint"));
    EXPECT_FALSE(AudioInputDeviceEnumerator::isQuavermintOwned("org.com.quavermint.x"));
}

} // namespace
} // namespace quavermint
