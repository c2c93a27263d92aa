#include "driver/host/IOEngine.h"

#include "core/log/Log.h"

#include <algorithm>
#include <chrono>

namespace quavermint::driverhost {

namespace {

using Clock = std::chrono::steady_clock;

// Behind by more than this many cycles (a stalled machine), the schedule restarts from now instead
// of running the missed cycles back to back.
constexpr int kMaxCyclesBehind = 4;

} // namespace

IOEngine::IOEngine(const DriverDevice& device_, ISourcePublisher& publisher_)
    : device(device_), publisher(publisher_) {}

IOEngine::~IOEngine() { stop(); }

void IOEngine::start() {
    if (thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex);
        stopping = false;
    }
    thread = std::thread([this] { run(); });
}

void IOEngine::stop() {
    if (!thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void IOEngine::configure() {
    deviceFormat = device.format();
    format = deviceFormat;
    if (!(format.rate > 0)) {
        format.rate = 48000; // an unreadable rate: the device's default
    }
    format.channels = format.channels == 1 ? 1 : 2;
    format.bufferFrames = std::clamp<std::uint32_t>(format.bufferFrames, 128, 4096);
    input.assign(std::size_t{format.bufferFrames} * format.channels, 0.0f);
    stereo.assign(std::size_t{format.bufferFrames} * 2, 0.0f);
    try {
        converter = std::make_unique<RateConverter>(format.rate, double(publisher.rate()), 2);
    } catch (const std::exception& error) {
        QM_LOG_ERROR("DriverHost: {}; the device's audio is dropped", error.what());
        converter.reset();
    }
    seed = device.clockSeed();
    QM_LOG_INFO("DriverHost: IO at {} Hz, {} channels, {} frames per cycle, published at {} Hz", format.rate,
        format.channels, format.bufferFrames, publisher.rate());
}

void IOEngine::run() {
    configure();
    auto due = Clock::now();
    std::unique_lock lock(mutex);
    while (!stopping) {
        lock.unlock();
        cycle();
        lock.lock();
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(format.bufferFrames) / format.rate));
        due += period;
        if (Clock::now() - due > kMaxCyclesBehind * period) {
            due = Clock::now();
        }
        wake.wait_until(lock, due, [this] { return stopping; });
    }
}

void IOEngine::cycle() {
    // A new clock seed means the device changed its rate (it follows the ring): convert from the
    // new rate from this cycle on. A change of channels alone keeps the seed, but the device then
    // writes another number of samples per frame: the buffers follow its format too.
    if (device.clockSeed() != seed || device.format() != deviceFormat) {
        configure();
    }
    device.readInput(cycleCount.load(), format.bufferFrames, input.data());
    const float* source = input.data();
    if (format.channels == 1) {
        for (std::uint32_t i = 0; i < format.bufferFrames; ++i) {
            stereo[2 * i] = stereo[2 * i + 1] = source[i];
        }
        source = stereo.data();
    }
    if (converter) {
        converter->process(std::span<const float>(source, std::size_t{format.bufferFrames} * 2), output);
        publisher.write(output);
    }
    cycleCount.fetch_add(1);
}

} // namespace quavermint::driverhost
