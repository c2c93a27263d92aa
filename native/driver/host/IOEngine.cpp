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

// After a cycle the ring started, timed cycles wait this long: the service writes in chunks of its
// own size, and a timed cycle between two chunks would play silence in the middle of the audio.
constexpr auto kRingQuietAfter = std::chrono::milliseconds(100);

} // namespace

IOEngine::IOEngine(const DriverDevice& device_, ISourcePublisher& publisher_, std::string ringName)
    : device(device_), publisher(publisher_), doorbell(std::move(ringName)) {}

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

Clock::duration IOEngine::period() const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(format.bufferFrames) / format.rate));
}

void IOEngine::run() {
    configure();
    auto due = Clock::now(); // the next timed cycle
    std::unique_lock lock(mutex);
    while (!stopping) {
        lock.unlock();
        doorbell.lookForRing(Clock::now());
        const std::uint32_t seen = doorbell.signal(); // before the look at the ring: no write is missed
        if (runCycleForRing()) {
            due = Clock::now() + std::max<Clock::duration>(kRingQuietAfter, period());
            lock.lock();
            continue;
        }
        if (Clock::now() >= due) {
            cycle();
            due += period();
            if (Clock::now() - due > kMaxCyclesBehind * period()) {
                due = Clock::now();
            }
            lock.lock();
            continue;
        }
        if (doorbell.hasRing()) {
            // Bounded by a cycle, so that stop() waits no longer than the old timer did.
            doorbell.waitForWrite(seen, std::min(due, Clock::now() + period()));
            if (doorbell.signal() != seen) {
                ignoredSignal.reset();
            }
            lock.lock();
        } else {
            lock.lock();
            wake.wait_until(lock, due, [this] { return stopping; });
        }
    }
}

bool IOEngine::runCycleForRing() {
    if (!doorbell.hasRing() || ignoredSignal == doorbell.signal() || !doorbell.bufferWaiting(format.bufferFrames)) {
        return false;
    }
    const std::uint32_t signal = doorbell.signal();
    const std::uint64_t before = doorbell.deviceReadPosition();
    cycle();
    if (doorbell.deviceReadPosition() == before) {
        ignoredSignal = signal;
    }
    return true;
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
