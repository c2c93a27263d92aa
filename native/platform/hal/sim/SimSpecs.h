#pragma once

#include "platform/hal/ObjectId.h"
#include "platform/hal/PropertyValue.h"
#include "platform/hal/TransportType.h"
#include "platform/hal/sim/Signal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::hal::sim {

// A simulated device as a test describes it (SimWorld::addDevice). Streams are given by their
// channel counts; a device with no stream in a scope has nothing there.
struct DeviceSpec {
    std::string name;
    std::string uid;
    std::vector<std::uint32_t> outputStreams; // channels per output stream, e.g. {2} or {2, 6}
    std::vector<std::uint32_t> inputStreams;  // channels per input stream, e.g. {1}
    double sampleRate = 48000.0;
    std::uint32_t bufferFrames = 512;
    std::uint32_t latencyFrames = 0;       // device latency, both scopes
    std::uint32_t safetyOffsetFrames = 0;  // both scopes
    std::uint32_t streamLatencyFrames = 0; // of every stream
    TransportType transport = TransportType::builtIn;
    // Selector::isHidden: nullopt = the device has no such property (it counts as visible).
    std::optional<std::uint32_t> hidden;
    // A user-made aggregate device (class aggregateDevice), to be skipped by device lists.
    bool aggregate = false;
    StereoPair preferredStereo{1, 2};
    std::int32_t hogPid = -1;
    // Lets setProperty(nominalSampleRate) change the rate (aggregates over taps always allow it).
    bool rateSettable = false;
    // What the device's inputs hear (its channels are the device's input channels).
    Signal inputSignal = Signal::silence();

    // The usual shapes, to be adjusted field by field.
    static DeviceSpec output(std::string name, std::string uid, std::uint32_t channels = 2)
    {
        DeviceSpec spec;
        spec.name = std::move(name);
        spec.uid = std::move(uid);
        spec.outputStreams = {channels};
        return spec;
    }
    static DeviceSpec input(std::string name, std::string uid, std::uint32_t channels = 1)
    {
        DeviceSpec spec;
        spec.name = std::move(name);
        spec.uid = std::move(uid);
        spec.inputStreams = {channels};
        return spec;
    }
};

// A simulated process that is a client of the sound server.
struct ProcessSpec {
    std::int32_t pid = 0;
    std::int32_t parentPid = 1;
    std::string bundleId;
    std::string name; // process name; defaults to the bundle id's last component
    bool playing = false;
    bool recording = false; // counts for processIsRunning / processIsRunningInput only
    // Devices it plays to; empty = whatever the default output is at the time.
    std::vector<ObjectId> outputDevices;
    // The device channels (0-based, across the device's output streams) its channels 0, 1, ...
    // land on. {0, 1} is the first pair; {2, 3} the second.
    std::vector<std::uint32_t> channels{0, 1};
    Signal signal = Signal::sine(440.0, 0.25);
};

} // namespace quavermint::hal::sim
