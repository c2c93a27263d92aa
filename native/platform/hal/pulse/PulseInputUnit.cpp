/*
 * Records from one sound server source and hands the audio to a callback on a dedicated thread.
 * The device must be set before the format, and both format and callback before initialize(),
 * which connects the stream; start() then lets it flow. On the pa loop, onRead() fills the ring
 * and bumps a counter; run() waits on that counter, opens a cycle and calls the callback, which
 * fetches its samples through render(). Where locks nest, the order is setup mutex, loop lock,
 * server mutex.
 */
#include "platform/hal/pulse/PulseInputUnit.h"

#include "core/log/Log.h"
#include "platform/hal/HostTime.h"
#include "platform/hal/pulse/PulseLoop.h"
#include "platform/hal/pulse/PulseMirror.h"
#include "platform/hal/pulse/PulseSoundServer.h"
#include "platform/hal/pulse/RealtimeThread.h"

#include <algorithm>
#include <cstring>

namespace quavermint::hal::pulse {

namespace {
// Room for the server's bursts while the callback is slow: a second at 48 kHz.
constexpr std::uint32_t kRingFrames = 48000;
// The latency asked of the server: one fragment of about 10 ms.
constexpr double kFragmentSeconds = 0.01;

// Set by run() for its own thread, which is how stop() and render() recognise a call made from
// inside the callback.
thread_local const PulseInputUnit* currentUnit = nullptr; // the unit whose IO thread this is
} // namespace

PulseInputUnit::PulseInputUnit(PulseSoundServer& server) : server_(server) {}

PulseInputUnit::~PulseInputUnit()
{
    stop();
    uninitialize();
}

Status PulseInputUnit::enableIo(bool input, bool output)
{
    return input && !output ? Status::ok : Status::illegalOperation;
}

Status PulseInputUnit::setDevice(ObjectId device)
{
    std::lock_guard setup(setupMutex_);
    std::lock_guard lock(server_.mutex_);
    const DeviceRecord* record = server_.mirror_->deviceById(device);
    if (record == nullptr || record->output) {
        return Status::badDevice;
    }
    // Name, rate and channel count are copied while the server mutex is held, so later set-up
    // calls need not look up the record for them.
    device_ = device;
    sourceName_ = record->name;
    deviceRate_ = record->rate;
    deviceChannels_ = record->channels;
    return Status::ok;
}

Status PulseInputUnit::setClientFormat(const StreamFormat& format)
{
    std::lock_guard setup(setupMutex_);
    if (running_) {
        return Status::illegalOperation;
    }
    if (device_ == kNoObject) {
        return Status::badDevice;
    }
    // The rate must equal the device's exactly, and channels are limited to two or the device's
    // count, whichever is less. A six-channel source at 48000 accepts one or two channels at
    // 48000; a mono source refuses two.
    if (!format.isFloat32() || format.channels < 1 || format.channels > std::min<std::uint32_t>(2, deviceChannels_)
        || format.sampleRate != deviceRate_) {
        return Status::unsupportedFormat;
    }
    format_ = format;
    return Status::ok;
}

Status PulseInputUnit::setInputCallback(InputCallback callback)
{
    std::lock_guard setup(setupMutex_);
    if (running_) {
        return Status::illegalOperation;
    }
    callback_ = std::move(callback);
    return Status::ok;
}

// Calling it again once initialized succeeds without a new stream. The setup mutex stays held
// during the wait for the server, so other set-up calls can block for up to the request time-out.
Status PulseInputUnit::initialize()
{
    std::unique_lock setup(setupMutex_);
    if (device_ == kNoObject) {
        return Status::badDevice;
    }
    if (!format_ || !callback_) {
        return Status::unsupportedFormat;
    }
    if (initialized_) {
        return Status::ok;
    }
    Completion connected;
    {
        // This scope must end before the wait below: onState() runs with the loop lock held and
        // could not deliver the answer otherwise.
        LoopLock loop(*server_.loop_);
        std::lock_guard lock(server_.mutex_);
        if (!server_.connected_ || server_.context_ == nullptr) {
            return Status::serverUnavailable;
        }
        if (server_.mirror_->deviceById(device_) == nullptr) {
            return Status::badDevice;
        }
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = static_cast<std::uint32_t>(format_->sampleRate);
        spec.channels = static_cast<std::uint8_t>(format_->channels);
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(server_.context_, "Quavermint microphone", &spec, &map);
        if (stream_ == nullptr) {
            return Status::unspecified;
        }
        frameBytes_ = static_cast<std::uint32_t>(pa_frame_size(&spec));
        // Sized before the stream is connected, so no delivery can meet a ring that is being
        // allocated.
        ring_.allocate(spec.channels, kRingFrames);
        pa_stream_set_read_callback(stream_, &PulseInputUnit::onRead, this);
        pa_stream_set_state_callback(stream_, &PulseInputUnit::onState, this);
        pa_buffer_attr attributes{};
        // The value -1 leaves a field to the server's default; tlength, prebuf and minreq concern
        // playback streams.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
        // At 48000 Hz with two float channels, 10 ms is 480 frames of 8 bytes, so 3840 bytes.
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
            static_cast<pa_usec_t>(kFragmentSeconds * PA_USEC_PER_SEC), &spec));
        connecting_ = &connected;
        // Starting corked holds audio back until start(); DONT_MOVE keeps the server from moving
        // the stream to another source.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED
                                                          | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, sourceName_.c_str(), &attributes, flags) < 0) {
            connecting_ = nullptr;
            closeStream();
            return Status::badDevice;
        }
    }
    const bool answered = connected.wait(server_.options_.requestTimeout);
    // Taken again before connecting_ is cleared, so an onState() in progress has finished with the
    // local completion before it goes out of scope.
    LoopLock loop(*server_.loop_);
    connecting_ = nullptr;
    if (!answered || !connected.succeeded()) {
        QM_LOG_WARN("Sound server: cannot record {} ({})", sourceName_, answered ? "refused" : "no answer in time");
        closeStream();
        return answered ? Status::badDevice : Status::timedOut;
    }
    initialized_ = true;
    return Status::ok;
}

Status PulseInputUnit::start()
{
    std::lock_guard setup(setupMutex_);
    if (!initialized_) {
        return Status::illegalOperation;
    }
    if (running_) {
        return Status::ok;
    }
    {
        LoopLock loop(*server_.loop_);
        if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return Status::badDevice; // the source went away since initialize()
        }
    }
    // Drops audio left from an earlier run. This is a consumer call, so it has to come before the
    // IO thread is created.
    ring_.discardAll();
    stopRequested_.store(false, std::memory_order_release);
    gate_.reopen();
    running_ = true;
    thread_ = std::thread([this] { run(); });
    // Uncorked last, when the ring is empty and its consumer exists.
    cork(false);
    return Status::ok;
}

Status PulseInputUnit::stop()
{
    if (onIoThread()) {
        // From inside the callback: no wait; the thread ends after this call.
        stopRequested_.store(true, std::memory_order_release);
        return Status::ok;
    }
    std::lock_guard setup(setupMutex_);
    if (!running_ && !thread_.joinable()) {
        return Status::ok;
    }
    // A stop() from the callback leaves running_ set and the thread unjoined; a later call from
    // another thread passes through here to join it and cork the stream.
    running_ = false;
    gate_.close();
    stopRequested_.store(true, std::memory_order_release);
    // The counter has to change as well as be notified, because an atomic wait returns only when
    // the value differs from the one it was given.
    arrivals_.fetch_add(1, std::memory_order_release);
    arrivals_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    cork(true);
    return Status::ok;
}

// The IO thread is joined first, and stop() must run before the setup mutex is taken here because
// it locks the same mutex. Repeating the call is harmless, as releaseStream() accepts null.
Status PulseInputUnit::uninitialize()
{
    stop();
    std::lock_guard setup(setupMutex_);
    LoopLock loop(*server_.loop_);
    closeStream();
    initialized_ = false;
    return Status::ok;
}

Status PulseInputUnit::render(std::uint32_t frames, float* interleaved)
{
    // A cycle may be fetched in several calls as long as their sum stays within it: of 480 frames,
    // two calls for 240 succeed and a further call for one is refused.
    if (!onIoThread() || !inCycle_ || interleaved == nullptr || renderedFrames_ + frames > cycleFrames_) {
        return Status::notRunning;
    }
    const std::uint32_t copied = ring_.read(interleaved, frames);
    // Zeros fill whatever the ring could not supply, so on success the caller's buffer is
    // completely written.
    if (copied < frames) {
        std::fill_n(interleaved + static_cast<std::size_t>(copied) * ring_.channels(),
                    static_cast<std::size_t>(frames - copied) * ring_.channels(), 0.0f);
    }
    renderedFrames_ += frames;
    return Status::ok;
}

// --- the pa main loop ------------------------------------------------------------------------------------

void PulseInputUnit::onRead(pa_stream* stream, std::size_t, void* userdata)
{
    auto& unit = *static_cast<PulseInputUnit*>(userdata);
    bool delivered = false;
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means the queue is empty. A null pointer with a nonzero size is a hole in the
        // recording, written as silence below so that later audio keeps its place in time.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            break;
        }
        const auto frames = static_cast<std::uint32_t>(bytes / unit.frameBytes_);
        if (data != nullptr) {
            unit.ring_.write(static_cast<const float*>(data), frames);
        } else {
            unit.ring_.writeSilence(frames);
        }
        delivered = true;
        // Needed for holes too; without the drop, the next peek would return the same fragment
        // again.
        pa_stream_drop(stream);
    }
    if (delivered) {
        unit.arrivals_.fetch_add(1, std::memory_order_release);
        unit.arrivals_.notify_one();
    }
}

void PulseInputUnit::onState(pa_stream* stream, void* userdata)
{
    auto& unit = *static_cast<PulseInputUnit*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // The creating state counts as good and is passed over, so the waiter is answered on ready or
    // on failure. Once initialize() has cleared connecting_, state changes have no effect here.
    if (unit.connecting_ != nullptr && (state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state))) {
        unit.connecting_->finish(state == PA_STREAM_READY);
    }
}

void PulseInputUnit::closeStream()
{
    releaseStream(stream_);
    stream_ = nullptr;
}

void PulseInputUnit::cork(bool corked)
{
    LoopLock loop(*server_.loop_);
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        // The request is sent without waiting for its result; giving up our reference does not
        // cancel it.
        if (pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
    }
}

// --- the IO thread ---------------------------------------------------------------------------------------

bool PulseInputUnit::onIoThread() const noexcept { return currentUnit == this; }

void PulseInputUnit::run() noexcept
{
    currentUnit = this;
    promoteToRealtime();
    const double rate = format_ ? format_->sampleRate : 48000.0; // fixed while running
    while (!stopRequested_.load(std::memory_order_acquire)) {
        // Read before the fill level: a delivery landing between the two changes the counter, so
        // the wait below returns at once instead of sleeping on fresh audio.
        const std::uint32_t seen = arrivals_.load(std::memory_order_acquire);
        const std::uint32_t available = ring_.readable();
        if (available == 0) {
            arrivals_.wait(seen, std::memory_order_acquire);
            continue;
        }
        const std::uint32_t frames = std::min(available, kMaxCycleFrames);
        // Held to the end of the iteration, so it covers the callback and the bookkeeping after
        // it. A closed gate ends the thread.
        GateCall call(gate_);
        if (!call) {
            break;
        }
        IoTimes times;
        times.now = hostTimeNow();
        // Reckoned from everything waiting, not just this cycle, since the cycle starts with the
        // oldest frame. With 9600 frames waiting at 48000 Hz, that frame is dated 0.2 s back
        // although the cycle is cut to 4096.
        times.inputTime = times.now - static_cast<HostTime>(static_cast<double>(available) * 1e9 / rate);
        times.inputSampleTime = sampleTime_;
        inCycle_ = true;
        cycleFrames_ = frames;
        renderedFrames_ = 0;
        try {
            callback_(times, frames);
        } catch (...) {
            // An input callback must not throw; nothing can be reported from here.
        }
        inCycle_ = false;
        if (renderedFrames_ < frames) {
            ring_.skip(frames - renderedFrames_); // what the callback did not take is dropped
        }
        // Advances by the whole cycle whether or not the callback fetched it, and is not reset by
        // start(), so the count carries on across a restart.
        sampleTime_ += frames;
    }
    currentUnit = nullptr;
}

} // namespace quavermint::hal::pulse
