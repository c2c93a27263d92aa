/*
 * Checks which devices the macOS enumerator gives as defaults and how it walks the device list.
 * The default-device tests build a simulated audio world in which a default points at a device
 * that must be passed over, then compare the id returned with the id looked up by UID. The last
 * test drives the callback-based listing, where the callback's return value decides whether the
 * walk goes on.
 */
#include "platform/system/AudioDeviceEnumeratorMac.h"
#include "support/DeviceIdByUid.h"
#include "support/SimTapRecording.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using hal::ObjectId;
using hal::sim::DeviceSpec;
using test::SimWorldBuilder;

using test::idOf;

TEST(AudioDeviceEnumeratorMac, VirtualDefaultInputGivesTheFirstRealInput)
{
    DeviceSpec ours = DeviceSpec::input("Quavermint Input", "com.quavermint.virtual-input", 2);
    ours.transport = hal::TransportType::virtualDevice;
    // The flags false, true make the virtual device the default input but not the default output.
    // Two real microphones follow, so the expected sim.mic also fixes the order: the first one
    // wins, not sim.usb.
    auto world = SimWorldBuilder()
                     .output("Speakers", "sim.speakers")
                     .device(ours, false, true)
                     .input("MacBook Microphone", "sim.mic")
                     .input("USB Mic", "sim.usb")
                     .build();
    AudioDeviceEnumeratorMac enumerator(*world);
    EXPECT_EQ(enumerator.GetDefaultCaptureChecked(), idOf(*world, "sim.mic"));
    EXPECT_EQ(enumerator.GetDefaultOutputChecked(), idOf(*world, "sim.speakers"));
}

TEST(AudioDeviceEnumeratorMac, PrivateAggregateAsDefaultOutputIsSkipped)
{
    auto world = SimWorldBuilder().output("Speakers", "sim.speakers").process(501, "com.spotify.client").build();
    test::SimTapRecording recording(*world, hal::TapDescription::stereoGlobalExcluding({}));
    // The recording's own device becomes the default output, so the getter has to pass over it to
    // reach the speakers.
    world->setDefaultOutput(recording.device());
    AudioDeviceEnumeratorMac enumerator(*world);
    EXPECT_TRUE(enumerator.IsHiddenAggregateOrVirtual(recording.device()));
    EXPECT_EQ(enumerator.GetDefaultOutputChecked(), idOf(*world, "sim.speakers"));
}

TEST(AudioDeviceEnumeratorMac, HiddenDefaultIsSkippedAndAMachineWithoutInputsGivesZero)
{
    DeviceSpec hidden = DeviceSpec::output("Hidden", "sim.hidden");
    hidden.hidden = 1u;
    auto world = SimWorldBuilder().device(hidden, true).output("Speakers", "sim.speakers").build();
    AudioDeviceEnumeratorMac enumerator(*world);
    EXPECT_EQ(enumerator.GetDefaultOutputChecked(), idOf(*world, "sim.speakers"));
    EXPECT_EQ(enumerator.GetDefaultCaptureChecked(), hal::kNoObject);
    // The zero id counts as hidden, so a caller that filters with this check also drops a missing
    // device.
    EXPECT_TRUE(enumerator.IsHiddenAggregateOrVirtual(hal::kNoObject));
}

TEST(AudioDeviceEnumeratorMac, ForEachDeviceStopsWhenTheCallbackSaysSoAndStillAnswersTrue)
{
    auto world = SimWorldBuilder().input("One", "sim.one").input("Two", "sim.two").build();
    AudioDeviceEnumeratorMac enumerator(*world);
    std::vector<std::string> seen;
    // Returning false after the first device keeps "sim.two/Two" out of seen. The result is still
    // true, so true does not mean that every device was visited.
    EXPECT_TRUE(enumerator.ForEachCaptureDevice([&](unsigned, const std::string& uid, const std::string& name) {
        seen.push_back(uid + "/" + name);
        return false;
    }));
    EXPECT_EQ(seen, std::vector<std::string>{"sim.one/One"});

    // Both callbacks here accept whatever they are given, so the false result comes from the world
    // having no devices.
    hal::sim::SimWorld empty;
    EXPECT_FALSE(AudioDeviceEnumeratorMac(empty).ForEachDevice([](unsigned, const std::string&, const std::string&) { return true; },
                                                               [](ObjectId) { return true; }));
}

} // namespace
} // namespace quavermint
