/*
 * Reads string properties of simulated audio objects through deviceUidString and pins down its
 * limits. A SimWorld is first filled with three output devices and one process, since the ids that
 * addDevice and addProcess return are what the later calls look up. Each failed lookup comes back
 * as an empty string.
 */
#include "platform/apps/DeviceUidString.h"

#include "platform/hal/sim/SimWorld.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

TEST(DeviceUidString, ReadsStringPropertiesUpTo511Bytes) {
    hal::sim::SimWorld world;
    const hal::ObjectId speakers = world.addDevice(hal::sim::DeviceSpec::output("Speakers", "sim.speakers"));
    const hal::ObjectId longest = world.addDevice(hal::sim::DeviceSpec::output("Long", std::string(511, 'u')));
    // One byte over the limit gives an empty string, not the first 511 bytes.
    const hal::ObjectId tooLong = world.addDevice(hal::sim::DeviceSpec::output("Too long", std::string(512, 'u')));
    hal::sim::ProcessSpec spotify;
    spotify.pid = 42;
    spotify.bundleId = "com.spotify.client";
    const hal::ObjectId process = world.addProcess(spotify);

    EXPECT_EQ(deviceUidString(world, speakers, hal::Selector::deviceUid), "sim.speakers");
    EXPECT_EQ(deviceUidString(world, longest, hal::Selector::deviceUid).size(), 511u);
    EXPECT_EQ(deviceUidString(world, tooLong, hal::Selector::deviceUid), "");
    EXPECT_EQ(deviceUidString(world, process, hal::Selector::processBundleId), "com.spotify.client");
    EXPECT_EQ(deviceUidString(world, process, hal::Selector::deviceUid), "") << "a process has no device UID";
    EXPECT_EQ(deviceUidString(world, 9999, hal::Selector::deviceUid), "") << "no such object";
}

} // namespace
} // namespace quavermint
