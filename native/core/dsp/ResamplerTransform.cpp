#include "core/dsp/ResamplerTransform.h"

#include "core/dsp/TimeUnits.h"
#include "core/pipeline/Check.h"
#include "core/log/Log.h"

#include <soxr.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quavermint {

namespace {

constexpr std::int64_t kMaxDrift = 50'000; // 5 ms

bool supportedSampleFormat(const AudioDescription& d)
{
    if (d.sampleFormat == SampleFormat::Float) {
        return d.bitsPerSample == 32;
    }
    if (d.sampleFormat == SampleFormat::SignedInt) {
        return d.bitsPerSample == 16 || d.bitsPerSample == 24 || d.bitsPerSample == 32;
    }
    return false;
}

// The description as the converter reads it: whole bytes per frame follow from the other fields.
AudioDescription linearPcm(const AudioDescription& d)
{
    return AudioDescription::pcm(d.sampleRate, d.channels, d.bitsPerSample, d.sampleFormat);
}

float readSample(const std::uint8_t* p, const AudioDescription& d)
{
    if (d.sampleFormat == SampleFormat::Float) {
        float f;
        std::memcpy(&f, p, sizeof f);
        return f;
    }
    switch (d.bitsPerSample) {
    case 16: {
        std::int16_t s;
        std::memcpy(&s, p, sizeof s);
        return static_cast<float>(s) / 32768.0f;
    }
    case 24: {
        const std::int32_t s = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                         (static_cast<std::uint32_t>(p[1]) << 16) |
                                                         (static_cast<std::uint32_t>(p[2]) << 24)) >>
                               8;
        return static_cast<float>(s) / 8388608.0f;
    }
    default: {
        std::int32_t s;
        std::memcpy(&s, p, sizeof s);
        return static_cast<float>(static_cast<double>(s) / 2147483648.0);
    }
    }
}

void writeSample(float value, std::uint8_t* p, const AudioDescription& d)
{
    if (d.sampleFormat == SampleFormat::Float) {
        std::memcpy(p, &value, sizeof value);
        return;
    }
    const double clamped = std::clamp(static_cast<double>(value), -1.0, 1.0);
    switch (d.bitsPerSample) {
    case 16: {
        const auto s = static_cast<std::int16_t>(std::clamp(std::lround(clamped * 32768.0), -32768L, 32767L));
        std::memcpy(p, &s, sizeof s);
        return;
    }
    case 24: {
        const auto s = static_cast<std::int32_t>(std::clamp(std::lround(clamped * 8388608.0), -8388608L, 8388607L));
        p[0] = static_cast<std::uint8_t>(s & 0xff);
        p[1] = static_cast<std::uint8_t>((s >> 8) & 0xff);
        p[2] = static_cast<std::uint8_t>((s >> 16) & 0xff);
        return;
    }
    default: {
        const auto s = static_cast<std::int32_t>(
            std::clamp<long long>(std::llround(clamped * 2147483648.0), -2147483648LL, 2147483647LL));
        std::memcpy(p, &s, sizeof s);
        return;
    }
    }
}

} // namespace

struct ResamplerTransform::State {
    AudioDescription input;
    AudioDescription output;
    std::shared_ptr<IMediaSink> next;
    bool configured = false;
    soxr_t converter = nullptr; // null while the rates are equal: no rate conversion needed
    std::vector<std::uint8_t> outputBuffer;
    std::vector<float> mapped;    // the packet as float with the output's channel count
    std::vector<float> resampled; // at the output rate
    std::shared_ptr<MediaPacketSample> packetOut; // reused while the next sink keeps no copy of it
    std::int64_t anchorTime = 0;
    std::uint64_t framesOut = 0;
    bool needsAnchor = true;
    std::mutex mutex;

    ~State() { dispose(); }

    void dispose()
    {
        if (converter != nullptr) {
            soxr_delete(converter);
            converter = nullptr;
        }
        configured = false;
    }

    // Builds the converter for `input` -> `output`; throws DeviceError when it cannot.
    void build()
    {
        dispose();
        if (input.sampleRate < 1 || output.sampleRate < 1 || input.channels < 1 || output.channels < 1) {
            checkCondition(false, "Failed to create audio converter");
        }
        if (input.sampleRate != output.sampleRate) {
            // The ratio never changes: the constant-rate engine costs a third to a fifth of the
            // variable-rate one. Linear phase keeps every frequency in time with the other
            // channels and streams; what the converter holds back is counted by pendingFrames()
            // in the time stamps.
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            // Small transform blocks: with 10 ms packets the converter then holds about 6 ms on
            // average and at most 10, as much as the variable-rate engine did, instead of 10
            // (at most 20) with its default blocks.
            runtime.log2_large_dft_size = 10;
            soxr_error_t error = nullptr;
            converter = soxr_create(input.sampleRate, output.sampleRate, output.channels, &error, &io, &quality,
                                    &runtime);
            if (error != nullptr || converter == nullptr) {
                QM_LOG_ERROR("Resampler: {}", soxr_strerror(error));
                converter = nullptr;
                checkCondition(false, "Failed to create audio converter");
            }
        }
        configured = true;
    }

    // Output frames pending inside the converter.
    double pendingFrames() const { return converter != nullptr ? soxr_delay(converter) : 0.0; }

    // The packet as float samples with the output's channel count.
    void mapChannels(const std::uint8_t* bytes, std::size_t frames)
    {
        const std::uint32_t inChannels = input.channels;
        const std::uint32_t outChannels = output.channels;
        const std::uint32_t sampleBytes = input.bitsPerSample / 8;
        mapped.resize(frames * outChannels);
        for (std::size_t f = 0; f < frames; ++f) {
            const std::uint8_t* frame = bytes + f * input.blockAlign;
            float* out = mapped.data() + f * outChannels;
            if (inChannels == outChannels) {
                for (std::uint32_t ch = 0; ch < outChannels; ++ch) {
                    out[ch] = readSample(frame + ch * sampleBytes, input);
                }
            } else if (inChannels == 1) {
                std::fill(out, out + outChannels, readSample(frame, input));
            } else if (outChannels == 1) {
                float sum = 0.0f;
                for (std::uint32_t ch = 0; ch < inChannels; ++ch) {
                    sum += readSample(frame + ch * sampleBytes, input);
                }
                out[0] = sum / static_cast<float>(inChannels);
            } else {
                for (std::uint32_t ch = 0; ch < outChannels; ++ch) {
                    out[ch] = ch < inChannels ? readSample(frame + ch * sampleBytes, input) : 0.0f;
                }
            }
        }
    }

    // The packet's samples as float with the output's channel count: the packet itself when it
    // already is that (and float-aligned), else converted into `mapped`. Each sample is read once.
    const float* asOutputFloats(const std::uint8_t* bytes, std::size_t frames)
    {
        if (input.sampleFormat == SampleFormat::Float && input.channels == output.channels &&
            reinterpret_cast<std::uintptr_t>(bytes) % alignof(float) == 0) {
            return reinterpret_cast<const float*>(bytes);
        }
        mapChannels(bytes, frames);
        return mapped.data();
    }

    // Runs `frames` frames of `in` through the rate converter; returns the frames produced into
    // `resampled`.
    std::size_t convertRate(const float* in, std::size_t frames)
    {
        const std::uint32_t channels = output.channels;
        std::size_t capacity = static_cast<std::size_t>(
                                   std::ceil(static_cast<double>(frames) * output.sampleRate / input.sampleRate)) +
                               1;
        if (resampled.size() < capacity * channels) {
            resampled.resize(capacity * channels);
        }
        capacity = resampled.size() / channels;
        std::size_t remaining = frames;
        std::size_t produced = 0;
        for (int round = 0; round < 64; ++round) {
            std::size_t used = 0;
            std::size_t done = 0;
            const soxr_error_t error = soxr_process(converter, in, remaining, &used, resampled.data() + produced * channels,
                                                    capacity - produced, &done);
            if (error != nullptr) {
                QM_LOG_ERROR("Resampler: {}", soxr_strerror(error));
                checkCondition(false, "Error during audio conversion");
            }
            in += used * channels;
            remaining -= used;
            produced += done;
            if (produced < capacity && remaining == 0) {
                break;
            }
            if (produced == capacity) { // more may be waiting: make room and ask again
                resampled.resize(resampled.size() * 2);
                capacity = resampled.size() / channels;
            }
        }
        return produced;
    }

    // The frames in the output's sample format: float output is the samples themselves.
    const std::uint8_t* encode(const float* samples, std::size_t frames)
    {
        if (output.sampleFormat == SampleFormat::Float) {
            return reinterpret_cast<const std::uint8_t*>(samples);
        }
        const std::size_t bytes = frames * output.blockAlign;
        if (outputBuffer.size() < bytes) {
            outputBuffer.resize(bytes);
        }
        const std::uint32_t sampleBytes = output.bitsPerSample / 8;
        const std::size_t count = frames * output.channels;
        for (std::size_t i = 0; i < count; ++i) {
            writeSample(samples[i], outputBuffer.data() + i * sampleBytes, output);
        }
        return outputBuffer.data();
    }

    // The outgoing packet's record: the last one again unless someone downstream still holds it.
    MediaPacketSample& nextPacket()
    {
        if (!packetOut || packetOut.use_count() != 1) {
            packetOut = std::make_shared<MediaPacketSample>();
        }
        return *packetOut;
    }
};

ResamplerTransform::ResamplerTransform(std::shared_ptr<IMediaSink> next) : state(std::make_unique<State>())
{
    state->next = std::move(next);
}

ResamplerTransform::~ResamplerTransform() = default;

void ResamplerTransform::configure(const MediaFormat& input, const MediaFormat& output)
{
    if (input.kind != MediaFormat::kRawPcm || output.kind != MediaFormat::kRawPcm) {
        throw std::runtime_error("ResamplerTransform only supports raw PCM format");
    }
    if (!supportedSampleFormat(input.audio)) {
        throw std::runtime_error("Unsupported input sample format");
    }
    if (!supportedSampleFormat(output.audio)) {
        throw std::runtime_error("Unsupported output sample format");
    }
    state->input = linearPcm(input.audio);
    state->output = linearPcm(output.audio);
    state->build();
}

void ResamplerTransform::start()
{
    std::lock_guard lock(state->mutex);
    // Room for a second of encoded output, so that pushes on the audio thread need not allocate;
    // float output is handed on as resampled and never uses it.
    if (state->output.sampleFormat == SampleFormat::Float) {
        state->outputBuffer = {};
    } else {
        state->outputBuffer.assign(static_cast<std::size_t>(state->output.sampleRate) * state->output.blockAlign, 0);
    }
    state->anchorTime = 0;
    state->needsAnchor = true;
}

void ResamplerTransform::stop()
{
    std::lock_guard lock(state->mutex);
    state->outputBuffer.clear();
}

bool ResamplerTransform::reconfigureInput(const MediaFormat& format)
{
    if (format.kind != MediaFormat::kRawPcm || !supportedSampleFormat(format.audio)) {
        return false;
    }
    std::lock_guard lock(state->mutex);
    state->input = linearPcm(format.audio);
    try {
        state->build();
    } catch (const DeviceError&) {
        return false; // unconfigured: later pushes throw
    }
    state->anchorTime = 0;
    state->framesOut = 0;
    state->needsAnchor = true;
    return true;
}

void ResamplerTransform::push(int stream, const std::shared_ptr<MediaPacketSample>& packet)
{
    State& s = *state;
    std::lock_guard lock(s.mutex);
    if (!s.configured) {
        throw std::runtime_error("Audio converter not initialized");
    }
    if (!packet || packet->data == nullptr || packet->size == 0) {
        return;
    }
    const std::int64_t outRate = s.output.sampleRate;

    if (s.needsAnchor) {
        s.anchorTime = packet->timestamp;
        s.framesOut = 0;
        s.needsAnchor = false;
    } else if (reanchorOnDrift && packet->timestamp > 0) {
        // The next output frame belongs to the input time of this packet minus what is still
        // pending inside the converter.
        const std::int64_t expected =
            s.anchorTime + static_cast<std::int64_t>(s.framesOut) * kUnitsPerSecond / outRate;
        const auto pending = static_cast<std::int64_t>(std::llround(s.pendingFrames() * kUnitsPerSecond / outRate));
        const std::int64_t drift = expected - (packet->timestamp - pending);
        if (std::llabs(drift) > kMaxDrift) {
            QM_LOG_WARN("Resampler: output clock drifted {:.2f}ms from capture time; re-anchoring", drift / 10000.0);
            s.anchorTime = packet->timestamp - pending;
            s.framesOut = 0;
        }
    }

    const std::size_t inFrames = packet->size / s.input.blockAlign;
    std::size_t frames = inFrames;
    const float* samples = s.asOutputFloats(packet->data, inFrames);
    if (s.converter != nullptr) {
        frames = s.convertRate(samples, inFrames);
        samples = s.resampled.data();
    }
    if (frames == 0 || !s.next) {
        s.framesOut += frames;
        return;
    }

    MediaPacketSample& out = s.nextPacket();
    out.timestamp = s.anchorTime + static_cast<std::int64_t>(s.framesOut) * kUnitsPerSecond / outRate;
    out.data = s.encode(samples, frames);
    out.size = frames * s.output.blockAlign;
    s.framesOut += frames;
    s.next->push(stream, s.packetOut);
}

} // namespace quavermint
