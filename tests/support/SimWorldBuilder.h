#pragma once

// Header-only so that the shared test-support library needs no sound-server library: tests that
// include it link quavermint_hal_sim.
#include "platform/hal/sim/SimWorld.h"

#include <memory>
#include <string>
#include <utility>

namespace quavermint::test {

// Builds a simulated sound server in a few lines:
//
//     auto world = test::SimWorldBuilder()
//                      .output("MacBook Speakers", "sim.speakers")          // default output
//                      .input("MacBook Microphone", "sim.mic")              // default input
//                      .process(501, "com.spotify.client")                  // playing a 440 Hz sine
//                      .build();
//     hal::ObjectId spotify = world->processObjectOf(501);
//
// Devices and processes keep the order they were added in. The first output and the first input
// become the defaults unless a later one asks to be (`makeDefault`). The clock is driven by the
// test (world->runCycles / advance) unless realtime() was asked for.
class SimWorldBuilder final {
public:
    SimWorldBuilder& options(hal::sim::SimWorld::Options value)
    {
        options_ = std::move(value);
        return *this;
    }

    SimWorldBuilder& output(std::string name, std::string uid, std::uint32_t channels = 2, bool makeDefault = false)
    {
        return device(hal::sim::DeviceSpec::output(std::move(name), std::move(uid), channels), makeDefault, false);
    }

    SimWorldBuilder& input(std::string name, std::string uid, std::uint32_t channels = 1, bool makeDefault = false,
                           hal::sim::Signal heard = hal::sim::Signal::sine(1000.0, 0.1f))
    {
        auto spec = hal::sim::DeviceSpec::input(std::move(name), std::move(uid), channels);
        spec.inputSignal = std::move(heard);
        return device(std::move(spec), false, makeDefault);
    }

    // Any device; `defaultOutput` / `defaultInput` make it the default of that scope.
    SimWorldBuilder& device(hal::sim::DeviceSpec spec, bool defaultOutput = false, bool defaultInput = false)
    {
        devices_.push_back(Device{std::move(spec), defaultOutput, defaultInput});
        return *this;
    }

    // A process playing `signal` (on the default output unless `spec.outputDevices` says otherwise).
    SimWorldBuilder& process(std::int32_t pid, std::string bundleId, bool playing = true,
                             hal::sim::Signal signal = hal::sim::Signal::sine(440.0, 0.25f))
    {
        hal::sim::ProcessSpec spec;
        spec.pid = pid;
        spec.bundleId = std::move(bundleId);
        spec.playing = playing;
        spec.signal = std::move(signal);
        return process(std::move(spec));
    }

    SimWorldBuilder& process(hal::sim::ProcessSpec spec)
    {
        processes_.push_back(std::move(spec));
        return *this;
    }

    SimWorldBuilder& captureAllowed(bool allowed)
    {
        captureAllowed_ = allowed;
        return *this;
    }

    SimWorldBuilder& realtime()
    {
        realtime_ = true;
        return *this;
    }

    std::unique_ptr<hal::sim::SimWorld> build() const
    {
        auto world = std::make_unique<hal::sim::SimWorld>(options_);
        bool haveOutput = false;
        bool haveInput = false;
        for (const Device& device : devices_) {
            const bool outputs = !device.spec.outputStreams.empty() && !device.spec.aggregate;
            const bool inputs = !device.spec.inputStreams.empty() && !device.spec.aggregate;
            const hal::ObjectId id = world->addDevice(device.spec);
            if (device.defaultOutput || (outputs && !haveOutput && !anyDefault(true))) {
                world->setDefaultOutput(id);
                haveOutput = true;
            }
            if (device.defaultInput || (inputs && !haveInput && !anyDefault(false))) {
                world->setDefaultInput(id);
                haveInput = true;
            }
        }
        for (const hal::sim::ProcessSpec& spec : processes_) {
            world->addProcess(spec);
        }
        world->setCaptureAllowed(captureAllowed_);
        world->drainNotifications();
        if (realtime_) {
            world->startRealtimeClock();
        }
        return world;
    }

private:
    struct Device {
        hal::sim::DeviceSpec spec;
        bool defaultOutput = false;
        bool defaultInput = false;
    };

    bool anyDefault(bool output) const
    {
        for (const Device& device : devices_) {
            if (output ? device.defaultOutput : device.defaultInput) {
                return true;
            }
        }
        return false;
    }

    hal::sim::SimWorld::Options options_;
    std::vector<Device> devices_;
    std::vector<hal::sim::ProcessSpec> processes_;
    bool captureAllowed_ = true;
    bool realtime_ = false;
};

} // namespace quavermint::test
