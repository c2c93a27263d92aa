/*
 * Tests the monitor that turns audio system notifications into one callback for device list
 * changes, default device changes and renames. The fixture builds a world with two watchable
 * devices and four that must be ignored; each test starts a monitor with a callback that counts,
 * changes the world, drains the notifications and then reads the count. The number of live
 * listeners shows what is registered at that moment: three for the system, plus one name listener
 * for each watched device.
 */
#include "platform/system/DeviceChangeMonitor.h"
#include "support/LogLineCapture.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quavermint {
namespace {

using hal::ObjectId;
using hal::sim::DeviceSpec;
using test::SimWorldBuilder;

// Each monitor is a local of its test body, so it is destroyed before the fixture's world in which
// its listeners are registered.
class DeviceChangeMonitorTest : public testing::Test {
protected:
    void SetUp() override
    {
        DeviceSpec aggregate = DeviceSpec::output("User Aggregate", "sim.aggregate");
        aggregate.aggregate = true;
        DeviceSpec loopback = DeviceSpec::output("Loopback", "sim.loopback");
        loopback.transport = hal::TransportType::virtualDevice;
        DeviceSpec hidden = DeviceSpec::output("Hidden", "sim.hidden");
        hidden.hidden = 1u;
        DeviceSpec noStreams = DeviceSpec::output("Empty", "sim.empty");
        // Clearing the streams leaves an output device that has nothing to play through, which
        // must not be watched.
        noStreams.outputStreams.clear();
        world = SimWorldBuilder()
                    .output("Speakers", "sim.speakers")
                    .input("Mic", "sim.mic")
                    .device(aggregate)
                    .device(loopback)
                    .device(hidden)
                    .device(noStreams)
                    .build();
    }

    ObjectId idOf(const std::string& uid) const
    {
        // The status of the lookup is dropped, so the id starts as kNoObject and stays so unless
        // the call writes one.
        ObjectId id = hal::kNoObject;
        world->translateUidToDevice(uid, id);
        return id;
    }

    // Must run between a change to the world and a check of changes or the log; without it a
    // notification may still be pending when the count is read.
    void settle() { world->drainNotifications(); }

    test::LogLineCapture log;
    std::unique_ptr<hal::sim::SimWorld> world;
    // Atomic, so the count holds whichever thread the callback runs on.
    std::atomic<int> changes{0};
};

TEST_F(DeviceChangeMonitorTest, WatchesTheSystemAndTheNameOfEveryRealDevice)
{
    DeviceChangeMonitor monitor(*world);
    monitor.start([this] { ++changes; });
    // The mic and the speakers add one name listener each, so the total is 5 out of six devices.
    EXPECT_EQ(world->liveListeners(), 3u + 2u) << "three system listeners, names of speakers and mic";
    EXPECT_EQ(log.count("DeviceChangeMonitor started", spdlog::level::info), 1);

    for (const char* uid : {"sim.aggregate", "sim.loopback", "sim.hidden", "sim.empty"}) {
        world->renameDevice(idOf(uid), "renamed");
    }
    settle();
    EXPECT_EQ(changes.load(), 0) << "aggregate, virtual, hidden and stream-less devices are not watched";

    world->renameDevice(idOf("sim.speakers"), "Studio Speakers");
    settle();
    EXPECT_EQ(changes.load(), 1);
    EXPECT_EQ(log.count("Device name changed for id " + std::to_string(idOf("sim.speakers")), spdlog::level::info), 1);
}

TEST_F(DeviceChangeMonitorTest, HotPlugRebuildsTheNameListenersAndCallsBackOnce)
{
    DeviceChangeMonitor monitor(*world);
    monitor.start([this] { ++changes; });

    // This device has both input and output, yet it may be watched only once: the total goes from
    // 3 + 2 to 3 + 3, not 3 + 4.
    DeviceSpec usb = DeviceSpec::input("USB Interface", "sim.usb", 2);
    usb.outputStreams = {2};
    usb.transport = hal::TransportType::usb;
    const ObjectId interface = world->addDevice(usb);
    settle();
    EXPECT_EQ(changes.load(), 1);
    EXPECT_EQ(log.count("System devices list changed", spdlog::level::info), 1);
    EXPECT_EQ(world->liveListeners(), 3u + 3u) << "the new interface is watched";

    // The rename proves that the listener added after the hot-plug works, which the listener count
    // alone would not show.
    world->renameDevice(interface, "My Interface");
    settle();
    EXPECT_EQ(changes.load(), 2);

    // Removal has to take the device's name listener away too, bringing the total back to 5.
    world->removeDevice(interface);
    settle();
    EXPECT_EQ(changes.load(), 3);
    EXPECT_EQ(world->liveListeners(), 3u + 2u);
}

TEST_F(DeviceChangeMonitorTest, DefaultChangesCallBackWithTheirOwnLines)
{
    DeviceChangeMonitor monitor(*world);
    monitor.start([this] { ++changes; });
    // Two separate defaults change, so two callbacks are expected; they are not merged into one.
    // Losing a default altogether counts as a change as well.
    world->setDefaultOutput(hal::kNoObject);
    world->setDefaultInput(hal::kNoObject);
    settle();
    EXPECT_EQ(changes.load(), 2);
    EXPECT_EQ(log.count("Default output device changed", spdlog::level::info), 1);
    EXPECT_EQ(log.count("Default input device changed", spdlog::level::info), 1);
}

TEST_F(DeviceChangeMonitorTest, StopRemovesEverythingAndLaterNotificationsAreIgnored)
{
    DeviceChangeMonitor monitor(*world);
    monitor.start([this] { ++changes; });
    monitor.stop();
    monitor.stop();
    EXPECT_EQ(world->liveListeners(), 0u);
    EXPECT_EQ(log.count("DeviceChangeMonitor stopped", spdlog::level::info), 1) << "the second stop does nothing";

    // Both a rename and a new device are tried, since either would have raised the count before
    // the stop.
    world->renameDevice(idOf("sim.speakers"), "x");
    world->addDevice(DeviceSpec::input("Late", "sim.late"));
    settle();
    EXPECT_EQ(changes.load(), 0);
}

TEST_F(DeviceChangeMonitorTest, FailingDefaultOutputListenerKeepsTheTwoBeforeIt)
{
    // The failure hits only the default output listener, and only once. The device list and
    // default input listeners are registered before it and succeed.
    world->failCall(hal::sim::SimCall::addPropertyListener, hal::Status::illegalOperation,
                    {.object = hal::kSystemObject, .selector = hal::Selector::defaultOutputDevice, .scope = {}}, 1);
    DeviceChangeMonitor monitor(*world);
    monitor.start([this] { ++changes; });

    EXPECT_EQ(log.count("Failed to add default output device listener: " + fmt::format("{}", hal::Status::illegalOperation),
                        spdlog::level::err),
              1);
    EXPECT_EQ(log.count("DeviceChangeMonitor::start exception: Failed to add default output device listener",
                        spdlog::level::err),
              1);
    // The exception ends start early but does not undo it: the monitor counts as running with 2
    // listeners instead of 5, because the name listeners were not added either.
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(world->liveListeners(), 2u);

    // Both defaults change, but only the input still has a listener, so the count is 1 and not 2.
    world->setDefaultInput(hal::kNoObject);
    world->setDefaultOutput(hal::kNoObject);
    settle();
    EXPECT_EQ(changes.load(), 1) << "the default input is still followed, the output is not";
}

} // namespace
} // namespace quavermint
