#pragma once

// The audio thread's side of the live capture: reads this instance's consumer slot of the shared
// ring into the host's buffer. Owned by the processor; prepared by the host's thread in
// prepareToPlay, run by the audio thread in processBlock.
//
// At every early exit (Record mode, another instance holds the capture lease, no ring mapped) the
// instrument build leaves silence and the effect build leaves the track's own input untouched; each
// exit is counted in the state for the link thread's diagnostic line.
#include "app/vst/PluginBuild.h"
#include "app/vst/PluginCaptureState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

class LiveRingReader final {
public:
    // The DC filter: a second-order Butterworth high-pass at 20 Hz.
    static constexpr float kDcCutoffHz = 20.0f;

    explicit LiveRingReader(PluginBuild build);

    // Host thread, before processing starts. Sizes the scratch and channel buffers for blocks up
    // to `maxBlock` (ratios up to 8 need no growth later), prepares the DC filter for
    // max(2, `channels`) channels and resets the reader, so that it waits for the pre-fill again.
    void prepare(double sampleRate, int maxBlock, int channels);

    // Audio thread, real time: no locks waited for, no allocation, no logging, no file access.
    void process(juce::AudioBuffer<float>& buffer, PluginCaptureState& state) noexcept;

    // Observers for the editor's and the tests' sake.
    int dcFilterChannels() const { return static_cast<int>(dcFilters.size()); }
    std::size_t scratchCapacity() const { return scratch.size(); }
    std::size_t channelBufferCapacity() const { return channelBuffers[0].size(); }

private:
    // Instrument: silence. Effect: the track's input stays.
    void leaveNothingToPlay(juce::AudioBuffer<float>& buffer) const noexcept;
    static void zeroLevels(PluginCaptureState& state) noexcept;

    const PluginBuild build;

    // Audio thread after prepare; sized by the host's thread in prepare.
    std::vector<float> scratch;                      // interleaved frames read from the ring
    std::array<std::vector<float>, 2> channelBuffers; // one channel each of the frames read
    std::vector<juce::dsp::IIR::Filter<float>> dcFilters; // one per channel, sharing one coefficient set
    juce::dsp::IIR::Coefficients<float>::Ptr dcCoefficients;
    bool primed = false;          // the pre-fill was reached since the last reset
    bool heartbeatSeen = false;   // the ring's heartbeat watch holds a value
};
