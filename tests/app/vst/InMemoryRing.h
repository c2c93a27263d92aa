#pragma once

// A shared audio ring in this process's memory, as the service would write it, handed to a plug-in
// instance's state the way its service link hands a mapped ring over. For the live reader's, the
// record thread's and the benchmark's sake. Header-only.
#include "app/vst/PluginCaptureState.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedAudioBuffer.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace quavermint::test {

class InMemoryRing {
public:
    InMemoryRing(std::uint32_t rate, std::uint32_t channels) : ring(std::make_unique<SharedAudioBuffer>()) {
        initSharedAudioBuffer(*ring);
        publishSharedAudioFormat(*ring, rate, channels);
    }

    SharedAudioBuffer& buffer() { return *ring; }
    SharedAudioBuffer* get() { return ring.get(); }

    // Claims a slot and publishes the ring and the slot to `state` as its live reader's.
    int handTo(PluginCaptureState& state) {
        const RingReader reader = claimReaderSlot(*ring, ringStamp(1000));
        state.liveSlot.store(reader.slot);
        state.ring.store(ring.get(), std::memory_order_release);
        return reader.slot;
    }

    // Interleaved frames as the service writes them.
    void write(const std::vector<float>& interleaved) {
        writeSharedAudioBuffer(*ring, interleaved.data(), interleaved.size() * sizeof(float));
    }

    // `frames` frames of a constant value per channel.
    void writeConstant(std::size_t frames, const std::vector<float>& perChannel) {
        std::vector<float> samples;
        samples.reserve(frames * perChannel.size());
        for (std::size_t i = 0; i < frames; ++i) {
            samples.insert(samples.end(), perChannel.begin(), perChannel.end());
        }
        write(samples);
    }

    std::uint64_t readPosition(int slot) const { return loadReadPos(*ring, slot); }
    std::uint64_t writePosition() const { return loadWritePos(*ring); }
    void beat() { beatSharedAudioBuffer(*ring); }

private:
    std::unique_ptr<SharedAudioBuffer> ring;
};

// A sine written frame by frame into every channel, continuing where the last call ended.
class SineWriter {
public:
    SineWriter(double frequency, double rate, std::uint32_t channels, float amplitude = 0.5f)
        : step(2.0 * std::numbers::pi * frequency / rate), channels(channels), amplitude(amplitude) {}

    std::vector<float> next(std::size_t frames) {
        std::vector<float> samples;
        samples.reserve(frames * channels);
        for (std::size_t i = 0; i < frames; ++i, ++index) {
            const auto value = static_cast<float>(amplitude * std::sin(step * static_cast<double>(index)));
            samples.insert(samples.end(), channels, value);
        }
        return samples;
    }

private:
    double step;
    std::uint32_t channels;
    float amplitude;
    std::uint64_t index = 0;
};

} // namespace quavermint::test
