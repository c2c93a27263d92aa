#pragma once

// Runs the device's IO the way the system audio server does, on a thread of its own: a cycle of the
// device's buffer size every buffer's worth of time at the device's rate. Each cycle reads the
// device's input, makes it stereo and converts it to the publisher's rate, and hands it to the
// publisher.
//
// start() and stop() on the control thread; stop() is synchronous (no cycle runs after it returns),
// so configuration changes and StopIO happen between cycles, never during one.
#include "driver/host/DriverDevice.h"
#include "driver/host/RateConverter.h"
#include "driver/host/SourcePublisher.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quavermint::driverhost {

class IOEngine final {
public:
    IOEngine(const DriverDevice& device, ISourcePublisher& publisher);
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
};

} // namespace quavermint::driverhost
