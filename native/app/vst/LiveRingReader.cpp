#include "app/vst/LiveRingReader.h"

#include <algorithm>
#include <cmath>

namespace {
// Scratch holds 16 floats per frame of the prepared block (eight frames of ratio for two channels)
// and some room for the look-ahead; a channel buffer half of that.
constexpr int kScratchFloatsPerFrame = 16;
constexpr int kScratchSlack = 64;
constexpr int kChannelFramesPerFrame = 8;
constexpr int kChannelSlack = 32;
} // namespace

LiveRingReader::LiveRingReader(PluginBuild pluginBuild)
    : build(pluginBuild), dcCoefficients(new juce::dsp::IIR::Coefficients<float>()) {}

void LiveRingReader::prepare(double sampleRate, int maxBlock, int channels) {
    const auto block = static_cast<std::size_t>(std::max(maxBlock, 1));
    scratch.assign(kScratchFloatsPerFrame * block + kScratchSlack, 0.0f);
    for (auto& channel : channelBuffers) {
        channel.assign(kChannelFramesPerFrame * block + kChannelSlack, 0.0f);
    }

    *dcCoefficients = *juce::dsp::IIR::Coefficients<float>::makeHighPass(sampleRate, kDcCutoffHz,
                                                                        1.0f / std::sqrt(2.0f));
    const auto filterChannels = static_cast<std::size_t>(std::max(2, channels));
    dcFilters.clear();
    dcFilters.reserve(filterChannels);
    const juce::dsp::ProcessSpec mono{sampleRate, static_cast<juce::uint32>(block), 1};
    for (std::size_t i = 0; i < filterChannels; ++i) {
        dcFilters.emplace_back(dcCoefficients);
        dcFilters.back().prepare(mono);
    }

    primed = false;
    heartbeatSeen = false;
}

void LiveRingReader::process(juce::AudioBuffer<float>& buffer, PluginCaptureState& state) noexcept {
    state.blockCount.fetch_add(1, std::memory_order_relaxed);
    state.requestedFrames.fetch_add(static_cast<std::uint32_t>(buffer.getNumSamples()), std::memory_order_relaxed);

    if (state.captureMode.load(std::memory_order_relaxed) == CaptureMode::record) {
        leaveNothingToPlay(buffer);
        return;
    }
    if (!state.leaseOwner.load(std::memory_order_relaxed)) {
        state.notOwnerCount.fetch_add(1, std::memory_order_relaxed);
        leaveNothingToPlay(buffer);
        zeroLevels(state);
        state.activeUse.store(false, std::memory_order_relaxed);
        return;
    }
    // Acquire: pairs with the link's release store, so the slot published before the ring is seen.
    if (state.ring.load(std::memory_order_acquire) == nullptr) {
        state.ringMissingCount.fetch_add(1, std::memory_order_relaxed);
        leaveNothingToPlay(buffer);
        zeroLevels(state);
        heartbeatSeen = false;
        return;
    }
    // A mapped ring is streamed by the ring reader; until the link maps one, nothing gets here.
    leaveNothingToPlay(buffer);
    zeroLevels(state);
}

void LiveRingReader::leaveNothingToPlay(juce::AudioBuffer<float>& buffer) const noexcept {
    if (build == PluginBuild::instrument && !buffer.hasBeenCleared()) {
        buffer.clear();
    }
}

void LiveRingReader::zeroLevels(PluginCaptureState& state) noexcept {
    for (auto& level : state.levels) {
        level.store(0.0f, std::memory_order_relaxed);
    }
}
