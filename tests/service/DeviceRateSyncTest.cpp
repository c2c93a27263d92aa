/*
 * Each test fills a simulated audio world with devices, asks DeviceRateSync for a rate, and then
 * checks the device's rate, the captured log lines or both. The sync call returns nothing the
 * tests use, so the log is how they tell apart a write, a skipped write, a refused write and a
 * missing device.
 */
#include "service/DeviceRateSync.h"

#include "platform/hal/sim/SimWorld.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using hal::sim::DeviceSpec;
using hal::sim::SimWorld;

class DeviceRateSyncTest : public testing::Test {
protected:
    double rateOf(hal::ObjectId device) {
        // Stays 0 if the read fails, which matches none of the rates the tests expect.
        double rate = 0;
        world.getFloat64(device, {hal::Selector::nominalSampleRate, hal::Scope::global}, rate);
        return rate;
    }

    hal::ObjectId addVirtualDevice(double rate, bool settable = true) {
        DeviceSpec spec = DeviceSpec::input("Quavermint Input", "com.quavermint.device", 2);
        spec.sampleRate = rate;
        spec.rateSettable = settable;
        return world.addDevice(spec);
    }

    SimWorld world;
    // Holds on to the world it is given, so it must be declared after it.
    DeviceRateSync sync{world};
    test::LogLineCapture log;
};

TEST_F(DeviceRateSyncTest, SetsTheFirstQuavermintDevicesRate) {
    // Added first, so the sync has to pick out the virtual device and cannot just take the first
    // in the list.
    const hal::ObjectId speakers = world.addDevice(DeviceSpec::output("Speakers", "sim.speakers"));
    const hal::ObjectId device = addVirtualDevice(48000);
    sync.syncVirtualDeviceRate(44100);
    EXPECT_EQ(rateOf(device), 44100.0);
    EXPECT_EQ(rateOf(speakers), 48000.0) << "only the virtual device";
    EXPECT_EQ(log.find("DeviceRateSync:"), "DeviceRateSync: virtual device rate set to 44100 Hz (was 48000)");
}

TEST_F(DeviceRateSyncTest, ADeviceAlreadyAtTheRateIsNotWritten) {
    const hal::ObjectId device = addVirtualDevice(48000);
    // With writes to this device made to fail, a needless write could not pass unnoticed: the log
    // would not be the single "already at" line.
    world.failCall(hal::sim::SimCall::setProperty, hal::Status::unspecified, {.object = device, .selector = {}, .scope = {}});
    sync.syncVirtualDeviceRate(48000);
    EXPECT_EQ(log.count("DeviceRateSync:"), 1);
    EXPECT_EQ(log.find("DeviceRateSync:"), "DeviceRateSync: device already at 48000 Hz");
}

TEST_F(DeviceRateSyncTest, RateZeroDoesNothingAndLogsNothing) {
    const hal::ObjectId device = addVirtualDevice(48000);
    sync.syncVirtualDeviceRate(0);
    EXPECT_EQ(rateOf(device), 48000.0);
    EXPECT_EQ(log.count("DeviceRateSync:"), 0);
}

TEST_F(DeviceRateSyncTest, ARefusedWriteIsLoggedWithItsStatus) {
    // The device exists but does not let its rate be set, so the lookup succeeds and the write is
    // what fails.
    addVirtualDevice(48000, false);
    sync.syncVirtualDeviceRate(96000);
    EXPECT_EQ(log.count("DeviceRateSync: SetNominalSampleRate(96000) failed:", spdlog::level::warn), 1);
}

TEST_F(DeviceRateSyncTest, NoVirtualDeviceIsReported) {
    // One unrelated device makes the list non-empty, and that is what earns the warning; the next
    // test shows that an empty list logs nothing.
    world.addDevice(DeviceSpec::output("Speakers", "sim.speakers"));
    sync.syncVirtualDeviceRate(48000);
    EXPECT_EQ(log.count("DeviceRateSync: Quavermint device not found", spdlog::level::warn), 1);
}

TEST_F(DeviceRateSyncTest, AnEmptyDeviceListReturnsSilently) {
    sync.syncVirtualDeviceRate(48000);
    EXPECT_EQ(log.count("DeviceRateSync:"), 0);
}

} // namespace
} // namespace quavermint
