#pragma once

// Runs the device's IO on a thread of its own, one cycle of the device's buffer size at a time. Each
// cycle reads the device's input, makes it stereo and converts it to the publisher's rate, and hands
// it to the publisher.
//
// While the service writes the ring, a cycle runs as soon as a whole buffer waits for the device
// (the engine sleeps on the ring's write signal), so the audio leaves as soon as it came. While the
// ring is quiet or absent, cycles run on a timer, one buffer's worth of time apart, as the system
// audio server would run them: the source keeps getting (silent) audio.
//
// start() and stop() on the control thread; stop() is synchronous (no cycle runs after it returns),
// so configuration changes and StopIO happen between cycles, never during one.
#include "driver/host/DriverDevice.h"
#include "driver/host/RateConverter.h"
#include "driver/host/RingDoorbell.h"
#include "driver/host/SourcePublisher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::driverhost {

class IOEngine final {
public:
    // `ringName`: the service's ring whose writes start cycles; empty for timed cycles only.
    IOEngine(const DriverDevice& device, ISourcePublisher& publisher, std::string ringName = {});
    ~IOEngine();
    IOEngine(const IOEngine&) = delete;
    IOEngine& operator=(const IOEngine&) = delete;

    // Reads the device's format and starts the cycles. No-op when running.
    void start();
    // Waits for the running cycle to end and stops. No-op when stopped.
    void stop();
    bool running() const { return thread.joinable(); }

    // Cycles run since the object was made; any thread.
    std::uint64_t cycles() const { return cycleCount.load(); }

private:
    void run();
    void configure(); // IO thread: format, buffers and converter for the device as it stands
    void cycle();     // IO thread: one buffer
    bool runCycleForRing(); // IO thread: a cycle if a whole buffer waits in the ring; false if none ran
    std::chrono::steady_clock::duration period() const;

    const DriverDevice& device;
    ISourcePublisher& publisher;

    std::mutex mutex; // guards stopping; with `wake` lets stop() cut a wait short
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
    std::atomic<std::uint64_t> cycleCount{0};

    // IO thread only.
    DriverDevice::Format deviceFormat; // as the device reported it at the last configure
    DriverDevice::Format format;       // as the cycles use it
    std::uint64_t seed = 0;
    std::vector<float> input;
    std::vector<float> stereo;
    std::vector<float> output;
    std::unique_ptr<RateConverter> converter;
    RingDoorbell doorbell;
    // The signal's value when a cycle found a whole buffer but the device did not read it (it plays
    // silence: another rate, a ring it does not follow): no more cycles for that ring until it moves.
    std::optional<std::uint32_t> ignoredSignal;
};

} // namespace quavermint::driverhost
