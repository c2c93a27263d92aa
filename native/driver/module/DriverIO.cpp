#include "driver/module/DriverIO.h"

#include "core/ring/RingReader.h"
#include "driver/module/RingRate.h"
#include "driver/module/SupportedRates.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace quavermint::driver {

using namespace host;

namespace {

constexpr std::uint64_t kRetryIntervalNs = 2'000'000'000;
constexpr std::uint64_t kRetryLeewayNs = 250'000'000;
constexpr std::uint64_t kAliveWindowNs = 3'000'000'000;
// The service beats once a second: a ring quiet for longer is watched (not yet silenced).
constexpr std::uint64_t kQuietNs = 1'500'000'000;
// How often a quiet ring is looked at: a restarted service is found within this.
constexpr std::uint64_t kWatchIntervalNs = 500'000'000;
constexpr std::uint64_t kWatchLeewayNs = 100'000'000;
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusInvalidRequest = 8;

// Text fields of a reply are not trusted to be terminated.
template <std::size_t N>
int fieldLength(const char (&field)[N]) {
    return static_cast<int>(strnlen(field, N));
}

void notifyName(DriverState& state) {
    state.notify(kDeviceObject, {{kObjectPropertyName, kScopeGlobal, kElementMain}});
}

void setNoSource(DriverState& state, bool value) {
    if (state.noSource.exchange(value) != value) {
        notifyName(state);
    }
}

void retryTimerFired(void*) { retryCapture(driverState()); }

void startRetryTimerLocked(DriverState& state) {
    if (state.retryTimer != nullptr) {
        return;
    }
    state.retryTimer = state.platform.createTimer(state.platform.context, &retryTimerFired, nullptr);
    if (state.retryTimer != nullptr) {
        state.platform.startTimer(state.platform.context, state.retryTimer, kRetryIntervalNs, kRetryIntervalNs,
            kRetryLeewayNs);
    }
}

// Starts reading at the live edge of slot 0 and takes the service's present heartbeat as alive;
// then follows the ring's rate. Caller holds the mutex.
void attach(DriverState& state) {
    {
        DeviceRing::Pin ring(state.ring);
        if (!ring) {
            return;
        }
        // Release: pairs with the IO thread's acquire load of the read position.
        std::atomic_ref<std::uint64_t>(ring->readPos[kDeviceSlot])
            .store(loadWritePos(*ring.get()), std::memory_order_release);
        state.lastHeartbeat.store(loadHeartbeat(*ring.get()));
        state.heartbeatChangedAt.store(state.now());
    }
    checkRingRateAndFollow(state);
}

ipc::StartCaptureReplyPayload requestCapture(DriverState& state, bool& answered) {
    ipc::StartCaptureReplyPayload reply{};
    // No rate (the service picks), stereo, no exclusions, no host name, mode 0 without pids: the
    // configured source.
    answered = state.ipc.startCapture(0, 2, state.bufferFrameSize.load(), reply);
    return reply;
}

// Plays whatever ring exists: an existing capture of another source, or the ring of a service that
// refused or did not answer.
void joinExisting(DriverState& state) {
    if (state.ring.mapIfNeeded()) {
        attach(state);
        state.log.info("StartIO: joined existing capture via shm (SPMC slot %u)", unsigned(kDeviceSlot));
    }
}

void startCaptureLocked(DriverState& state) {
    if (!state.ipc.connect()) {
        state.log.error("StartIO: cannot connect to daemon — not running?");
        joinExisting(state);
        return;
    }
    bool answered = false;
    const ipc::StartCaptureReplyPayload reply = requestCapture(state, answered);
    if (!answered) {
        state.log.error("StartIO: IPC send/recv failed");
        joinExisting(state);
        return;
    }
    if (reply.status != kStatusOk) {
        state.log.error("StartIO: daemon refused capture (status=%u): %.*s", reply.status,
            fieldLength(reply.message), reply.message);
        if (reply.status == kStatusInvalidRequest) {
            setNoSource(state, true);
            startRetryTimerLocked(state);
        }
        joinExisting(state);
        return;
    }
    if (!state.ring.mapIfNeeded()) {
        state.log.error("StartIO: IPC OK but shared memory not available");
        joinExisting(state);
        return;
    }
    attach(state);
    setNoSource(state, false);
    state.log.info("StartIO: capture via IPC (actual=%uHz, shm=%.*s)", reply.actualRate, fieldLength(reply.shmName),
        reply.shmName);
}

// Dispatched from the IO thread when it adopted the ring's rate; the argument is the rate.
void rateSyncedWork(void* argument) {
    DriverState& state = driverState();
    const auto rate = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument));
    state.log.info("DoIOOperation: rate synced to %u Hz from shm", rate);
    state.notify(kDeviceObject, {{kDevicePropertyNominalSampleRate, kScopeGlobal, kElementMain}});
}

// Dispatched from the IO thread the first time it meets a ring rate the device cannot play.
void unplayableRateWork(void* argument) {
    const auto rate = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument));
    driverState().log.error("DoIOOperation: the ring carries %u Hz, which the device cannot play; delivering silence",
        rate);
}

void dispatchWithRate(DriverState& state, void (*work)(void*), std::uint32_t rate) {
    state.platform.dispatchAsync(state.platform.context, work,
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(rate)));
}

// The ring rate rules of an IO cycle. False when the cycle must be silent.
bool followRingRate(DriverState& state, const SharedAudioBuffer& ring) {
    const std::uint32_t rate = loadRingRateWord(ring);
    if (rate == 0 || double(rate) == state.sampleRate.load()) {
        return true;
    }
    if (!isSupportedRate(rate)) {
        if (state.lastUnplayableRate.exchange(rate) != rate) {
            dispatchWithRate(state, &unplayableRateWork, rate);
        }
        return false;
    }
    state.sampleRate.store(double(rate));
    state.hostTicksPerFrame.store(state.ticksPerFrameAt(rate));
    state.clockSeed.fetch_add(1);
    dispatchWithRate(state, &rateSyncedWork, rate);
    return true;
}

// Nanoseconds since the ring's heartbeat last changed, as far as this driver has seen it.
double heartbeatQuietNs(DriverState& state, const SharedAudioBuffer& ring) {
    const std::uint64_t now = state.now();
    const std::uint32_t heartbeat = loadHeartbeat(ring);
    if (heartbeat != state.lastHeartbeat.load()) {
        state.lastHeartbeat.store(heartbeat);
        state.heartbeatChangedAt.store(now);
    }
    const std::uint64_t since = state.heartbeatChangedAt.load();
    const std::uint64_t elapsedTicks = now > since ? now - since : 0;
    // In double: exact for every tick count below 2^53 (104 days of nanoseconds), and no overflow.
    return double(elapsedTicks) * state.timebase.numerator / state.timebase.denominator;
}

// The watch timer's handler, on the timer's queue.
void watchTimerFired(void*) { watchQuietRing(driverState()); }

// Dispatched from the IO thread when the ring went quiet: the watch looks for the service from now on.
void ringQuietWork(void*) {
    DriverState& state = driverState();
    std::lock_guard lock(state.mutex);
    if (!state.ioRunning || !state.ringQuiet.load() || state.watchTimer != nullptr) {
        return; // IO stopped, or the ring beat again, before this ran
    }
    state.log.info("DoIOOperation: no heartbeat from the service; watching its ring");
    state.watchTimer = state.platform.createTimer(state.platform.context, &watchTimerFired, nullptr);
    if (state.watchTimer != nullptr) {
        state.platform.startTimer(state.platform.context, state.watchTimer, kWatchIntervalNs, kWatchIntervalNs,
            kWatchLeewayNs);
    }
}

// IO thread: once per silence, hands it to a worker (no locks or timers here).
void reportQuietRing(DriverState& state) {
    if (!state.ringQuiet.exchange(true)) {
        state.platform.dispatchAsync(state.platform.context, &ringQuietWork, nullptr);
    }
}

// The service that wrote our ring is gone and a new one publishes another ring: connect again, ask
// for the capture again and attach at the new ring's live edge. True when the new service answered.
// Caller holds the mutex.
bool rejoinRestartedServiceLocked(DriverState& state) {
    state.ring.unmap();
    state.ipc.disconnect(); // the old service's connection, if any, is dead
    if (!state.ipc.connect()) {
        return false;
    }
    bool answered = false;
    const ipc::StartCaptureReplyPayload reply = requestCapture(state, answered);
    if (!answered) {
        state.ipc.disconnect();
        return false;
    }
    if (reply.status == kStatusOk && state.ring.mapIfNeeded()) {
        attach(state);
        setNoSource(state, false);
        state.log.info("Watch: the service is back; capture running on its new ring");
        return true;
    }
    state.log.error("Watch: the service is back but refused capture (status=%u): %.*s", reply.status,
        fieldLength(reply.message), reply.message);
    if (reply.status == kStatusInvalidRequest) {
        setNoSource(state, true);
        startRetryTimerLocked(state);
    }
    joinExisting(state);
    return true;
}

// Largest conversion a cycle needs without growing: the largest buffer at the ring's largest format.
constexpr std::size_t kPreparedScratchSamples = std::size_t{kMaxBufferFrames} * 16;

// The IO thread's conversion buffer.
std::span<float> scratch(DriverState& state, std::size_t samples) {
    if (state.conversionScratch.size() < samples) {
        state.conversionScratch.resize(samples); // only for a request larger than StartIO prepared for
    }
    return std::span<float>(state.conversionScratch.data(), samples);
}

// Whether slot 0 has a whole buffer of `bytes` waiting, or is ahead of the write position (which the
// read pulls back). The service writes in pieces of its own size, at its own moments: a device that
// played the part of a buffer that has arrived and zeros for the rest would stay at the live edge and
// punch a gap into every cycle that comes a little early. Holding back until the whole buffer is
// there costs one silent cycle once and leaves a cycle's worth of margin after it.
bool wholeBufferWaiting(const SharedAudioBuffer& ring, std::size_t bytes) {
    const std::uint64_t written = loadWritePos(ring); // first: the read position is never older
    const std::uint64_t read = loadReadPos(ring, kDeviceSlot);
    return written < read || written - read >= bytes;
}

// Reads `bytes` from slot 0 in whole frames of `frameBytes`, zero-filling what did not arrive.
void readSlot(DriverState& state, SharedAudioBuffer& ring, std::byte* target, std::size_t bytes,
    std::size_t frameBytes) {
    // The routine reloads slot 0's position itself; the reader's cursor only follows it.
    const RingRead read =
        readSharedAudioBuffer(ring, state.deviceReader, std::span<std::byte>(target, bytes), frameBytes);
    std::memset(target + read.bytes, 0, bytes - read.bytes);
}

} // namespace

Status startIO(DriverState& state) {
    if (state.ioClientCount.fetch_add(1) != 0) {
        return kStatusOK; // only the first client starts IO
    }
    std::lock_guard lock(state.mutex);
    // A StopIO may have come in since the count went up; or a StartIO of an earlier round may have
    // found IO still running. The work follows the count as it is now.
    if (state.ioRunning || state.ioClientCount.load() == 0) {
        return kStatusOK;
    }
    state.ioRunning = true;
    state.ringQuiet.store(false);
    if (state.conversionScratch.size() < kPreparedScratchSamples) {
        try {
            state.conversionScratch.resize(kPreparedScratchSamples); // before IO runs
        } catch (const std::bad_alloc&) {
            // The IO thread grows it when it needs it.
        }
    }
    startCaptureLocked(state);
    state.anchorHostTime.store(state.now());
    state.periodCount.store(0);
    return kStatusOK;
}

Status stopIO(DriverState& state) {
    std::int32_t clients = state.ioClientCount.load();
    do {
        if (clients <= 0) {
            state.log.error("StopIO: no IO is running; ignored");
            return kStatusOK;
        }
    } while (!state.ioClientCount.compare_exchange_weak(clients, clients - 1));
    if (clients != 1) {
        return kStatusOK; // only the last client stops IO
    }
    std::lock_guard lock(state.mutex);
    if (!state.ioRunning || state.ioClientCount.load() != 0) {
        return kStatusOK; // a new first StartIO came in meanwhile: IO keeps running
    }
    state.ioRunning = false;
    if (state.ipc.isConnected()) {
        ipc::StopCaptureReplyPayload reply{};
        if (state.ipc.stopCapture(reply)) {
            state.log.info("StopIO: daemon acknowledged stop (status=%u)", reply.status);
        } else {
            state.log.error("StopIO: IPC stop failed (daemon may have crashed)");
        }
        state.ipc.disconnect();
    }
    state.ring.unmap();
    state.cancelRetryTimerLocked();
    state.cancelWatchTimerLocked();
    state.ringQuiet.store(false);
    setNoSource(state, false);
    state.log.info("StopIO: last client stopped");
    return kStatusOK;
}

void retryCapture(DriverState& state) {
    std::lock_guard lock(state.mutex);
    // Under the mutex, so that a StopIO or a success that raced this firing is seen.
    if (!state.ioRunning || state.ioClientCount.load() == 0 || !state.noSource.load()) {
        state.cancelRetryTimerLocked();
        return;
    }
    if (!state.ipc.isConnected() && !state.ipc.connect()) {
        return; // fires again in 2 s
    }
    bool answered = false;
    const ipc::StartCaptureReplyPayload reply = requestCapture(state, answered);
    if (!answered || reply.status != kStatusOk) {
        return;
    }
    setNoSource(state, false);
    if (state.ring.mapIfNeeded()) {
        attach(state);
        state.log.info("Retry: the configured source became available; capture running");
    } else {
        state.log.error("Retry: the configured source became available but shared memory is not available");
    }
    state.cancelRetryTimerLocked();
}

void watchQuietRing(DriverState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.ioRunning || state.ioClientCount.load() == 0 || !state.ringQuiet.load()) {
        state.cancelWatchTimerLocked();
        return;
    }
    {
        DeviceRing::Pin ring(state.ring);
        if (ring && heartbeatQuietNs(state, *ring.get()) <= double(kQuietNs)) {
            state.log.info("Watch: the service's heartbeat is back");
            state.ringQuiet.store(false);
            state.cancelWatchTimerLocked();
            return;
        }
    }
    // A paused service, or a dead one that nobody has started again, still publishes the ring we map:
    // wait, silent once the heartbeat is 3 s old.
    if (state.ring.isStillPublished()) {
        return;
    }
    if (rejoinRestartedServiceLocked(state)) {
        state.ringQuiet.store(false);
        state.cancelWatchTimerLocked();
    }
}

Status zeroTimeStamp(DriverState& state, double& sampleTime, std::uint64_t& hostTime, std::uint64_t& seed) {
    const double ticksPerPeriod = state.hostTicksPerFrame.load() * kZeroTimeStampPeriod;
    const std::uint64_t anchor = state.anchorHostTime.load();
    std::uint64_t period = state.periodCount.load();
    const std::uint64_t next = period + 1;
    const std::uint64_t nextTime = anchor + static_cast<std::uint64_t>(double(next) * ticksPerPeriod);
    if (state.now() >= nextTime) {
        period = next;
        state.periodCount.store(period);
        hostTime = nextTime;
    } else {
        hostTime = anchor + static_cast<std::uint64_t>(double(period) * ticksPerPeriod);
    }
    sampleTime = double(period) * kZeroTimeStampPeriod;
    seed = state.clockSeed.load();
    return kStatusOK;
}

void fillInput(DriverState& state, float* buffer, std::uint32_t frames) {
    const std::uint32_t channels = state.channels.load() == 1 ? 1 : 2;
    const std::size_t samples = std::size_t{frames} * channels;
    DeviceRing::Pin ring(state.ring);
    if (!ring || !followRingRate(state, *ring.get())) {
        std::fill_n(buffer, samples, 0.0f);
        return;
    }
    const double quietNs = heartbeatQuietNs(state, *ring.get());
    if (quietNs > double(kQuietNs)) {
        reportQuietRing(state);
    }
    if (quietNs > double(kAliveWindowNs)) {
        std::fill_n(buffer, samples, 0.0f); // the service is not alive
        return;
    }
    const std::uint32_t ringChannels = ringFormat(*ring.get()).channels; // 1..16, 0 read as 2
    if (!wholeBufferWaiting(*ring.get(), std::size_t{frames} * ringChannels * sizeof(float))) {
        std::fill_n(buffer, samples, 0.0f);
        return;
    }
    if (ringChannels == channels) {
        readSlot(state, *ring.get(), reinterpret_cast<std::byte*>(buffer), samples * sizeof(float),
            channels * sizeof(float));
        return;
    }
    // Other channel counts: read the ring's frames, keep its first two channels (front left and
    // right) for stereo, their average for mono; a mono ring feeds both device channels.
    const std::span<float> source = scratch(state, std::size_t{frames} * ringChannels);
    readSlot(state, *ring.get(), reinterpret_cast<std::byte*>(source.data()), source.size_bytes(),
        ringChannels * sizeof(float));
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float* in = source.data() + std::size_t{frame} * ringChannels;
        const float left = in[0];
        const float right = ringChannels >= 2 ? in[1] : in[0];
        if (channels == 1) {
            buffer[frame] = ringChannels >= 2 ? (left + right) * 0.5f : left;
        } else {
            buffer[2 * frame] = left;
            buffer[2 * frame + 1] = right;
        }
    }
}

} // namespace quavermint::driver
