/*
 * Plays queued float samples through one PulseAudio stream on the default sink. Samples collect in
 * samples_, and written_ marks how many of them the stream has accepted; feed() moves that mark
 * forward, called by the stream's write callback or directly by enqueue(). Samples may be queued
 * before start(), which connects the stream and blocks until the state callback reports the
 * outcome through connecting_. The loop lock guards all of this state, and where the server's
 * mutex is needed too, it is taken second. stop() drops both the stream and the queue.
 */
#include "platform/hal/pulse/PulseOutputQueue.h"

#include "core/log/Log.h"
#include "platform/hal/pulse/PulseLoop.h"
#include "platform/hal/pulse/PulseMirror.h"
#include "platform/hal/pulse/PulseSoundServer.h"

#include <algorithm>

namespace quavermint::hal::pulse {

namespace {
// How far ahead of the output the server buffers: short, so that stop() silences quickly.
constexpr pa_usec_t kTargetLatencyUsec = 50 * PA_USEC_PER_MSEC;
} // namespace

PulseOutputQueue::PulseOutputQueue(PulseSoundServer& server, const StreamFormat& format)
    : server_(server), format_(format)
{
}

// The stream's callbacks hold a plain pointer to this object, so the stream has to be let go
// first.
PulseOutputQueue::~PulseOutputQueue() { stop(); }

Status PulseOutputQueue::enqueue(std::vector<float> interleaved)
{
    // A partial frame would shift every later sample to the wrong channel.
    if (interleaved.size() % format_.channels != 0) {
        return Status::unsupportedFormat;
    }
    LoopLock loop(*server_.loop_);
    try {
        samples_.insert(samples_.end(), interleaved.begin(), interleaved.end());
    } catch (const std::bad_alloc&) {
        return Status::unspecified;
    }
    // An earlier write request may have found the queue empty and written nothing, so new samples
    // are offered at once instead of waiting for another request.
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        const std::size_t writable = pa_stream_writable_size(stream_);
        if (writable != static_cast<std::size_t>(-1)) {
            feed(writable);
        }
    }
    return Status::ok;
}

Status PulseOutputQueue::start()
{
    // Lives on this stack while the loop thread may finish it through connecting_, so connecting_
    // must be cleared under the loop lock before each return that follows its being set.
    Completion connected;
    {
        LoopLock loop(*server_.loop_);
        if (stream_ != nullptr) {
            return Status::ok;
        }
        std::string sinkName;
        {
            std::lock_guard lock(server_.mutex_);
            if (!server_.connected_ || server_.context_ == nullptr) {
                return Status::serverUnavailable;
            }
            const DeviceRecord* sink = server_.mirror_->sinkByName(server_.mirror_->defaultSinkName);
            if (sink == nullptr) {
                return Status::badDevice;
            }
            // Copied because the record may change or go once the mutex is released.
            sinkName = sink->name;
        }
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = static_cast<std::uint32_t>(format_.sampleRate);
        spec.channels = static_cast<std::uint8_t>(format_.channels);
        pa_channel_map map;
        // Channel counts without a standard layout get auxiliary positions instead of failing.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(server_.context_, "Quavermint probe tone", &spec, &map);
        if (stream_ == nullptr) {
            return Status::unspecified;
        }
        pa_stream_set_write_callback(stream_, &PulseOutputQueue::onWrite, this);
        pa_stream_set_state_callback(stream_, &PulseOutputQueue::onState, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize
            = static_cast<std::uint32_t>(-1);
        // The fields set to -1 leave the choice to the server; only the target length is fixed.
        // For 48000 Hz stereo floats, 50 ms is 2400 frames of 8 bytes, so 19200 bytes.
        attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &spec));
        written_ = 0;
        connecting_ = &connected;
        // The timing flags make the library refresh the stream's timing and interpolate between
        // updates, which currentSampleTime() relies on.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
                                                          | PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(stream_, sinkName.c_str(), &attributes, flags, nullptr, nullptr) < 0) {
            connecting_ = nullptr;
            closeStream();
            return Status::badDevice;
        }
    }
    // Waits without the loop lock, because the loop thread needs it to run the state callback that
    // ends the wait.
    const bool answered = connected.wait(server_.options_.requestTimeout);
    LoopLock loop(*server_.loop_);
    connecting_ = nullptr;
    if (!answered || !connected.succeeded()) {
        QM_LOG_WARN("Sound server: cannot play on the default output ({})", answered ? "refused" : "no answer in time");
        closeStream();
        return answered ? Status::badDevice : Status::timedOut;
    }
    return Status::ok;
}

Status PulseOutputQueue::stop()
{
    LoopLock loop(*server_.loop_);
    closeStream();
    samples_.clear();
    written_ = 0;
    return Status::ok;
}

Status PulseOutputQueue::currentSampleTime(double& sampleTime)
{
    LoopLock loop(*server_.loop_);
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return Status::notRunning;
    }
    pa_usec_t played = 0;
    if (pa_stream_get_time(stream_, &played) < 0 || played == 0) {
        return Status::notRunning; // no timing yet, or nothing played so far
    }
    // For example, 1500000 usec played at 48000 Hz is sample time 72000.
    sampleTime = static_cast<double>(played) * format_.sampleRate / static_cast<double>(PA_USEC_PER_SEC);
    return Status::ok;
}

// --- the pa main loop ------------------------------------------------------------------------------------

void PulseOutputQueue::onWrite(pa_stream*, std::size_t bytes, void* userdata)
{
    static_cast<PulseOutputQueue*>(userdata)->feed(bytes);
}

void PulseOutputQueue::onState(pa_stream* stream, void* userdata)
{
    auto& queue = *static_cast<PulseOutputQueue*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // Passing states such as creating are skipped; ready ends the wait as a success, failed or
    // terminated as a refusal. Once start() has returned, connecting_ is null and later changes
    // are ignored here.
    if (queue.connecting_ != nullptr && (state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state))) {
        queue.connecting_->finish(state == PA_STREAM_READY);
    }
}

void PulseOutputQueue::feed(std::size_t bytes)
{
    const std::size_t frameSamples = format_.channels;
    // Rounds down to whole frames: 4100 bytes hold 1025 floats, which for stereo become 1024.
    const std::size_t wanted = bytes / sizeof(float) / frameSamples * frameSamples;
    const std::size_t count = std::min(wanted, samples_.size() - written_);
    if (count == 0 || stream_ == nullptr) {
        return;
    }
    // With no free callback the library copies the data, so samples_ may reallocate afterwards.
    // The mark moves only on success, so refused samples are offered again at the next call.
    if (pa_stream_write(stream_, samples_.data() + written_, count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE)
        == 0) {
        written_ += count;
    }
}

void PulseOutputQueue::closeStream()
{
    releaseStream(stream_);
    stream_ = nullptr;
}

} // namespace quavermint::hal::pulse
