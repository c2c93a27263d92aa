#pragma once

// Converts blocks of interleaved 32-bit float audio from one sample rate to another for the
// recording engine, on libsoxr. The converter is stateful across calls: what it holds back from
// one block (its filter delay) comes out with the next, so consecutive blocks join without a gap.
// When the rates are equal there is no converter and blocks are copied unchanged.
//
// Owned and used by one thread (the recording thread); not copyable.

#include <cstdint>
#include <memory>

namespace quavermint {

class AudioResampler final {
public:
    AudioResampler();
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // Drops any existing converter and sets up source rate -> destination rate for `channels`.
    // Equal rates: true, with no converter (pass-through). Otherwise true when the converter could
    // be created (false for a rate or a channel count of 0 and when libsoxr refuses).
    bool init(std::uint32_t sourceRate, std::uint32_t destinationRate, std::uint32_t channels);

    // The output capacity a caller must provide for `inputFrames`: the input frames themselves when
    // the rates are equal or the source rate is 0, else ceil(destination x input / source) + 1.
    std::uint32_t outputFramesFor(std::uint32_t inputFrames) const;

    // Converts `inputFrames` frames at `input` into at most `outputCapacity` frames at `output` and
    // returns the frames written. Without a converter it copies min(input, capacity) frames. The
    // whole input block is taken each call. A converter error gives 0 (nothing for that block).
    // No allocation.
    std::uint32_t process(const float* input, std::uint32_t inputFrames, float* output, std::uint32_t outputCapacity);

    // Ends the input: writes out, into at most `outputCapacity` frames at `output`, what the
    // converter still holds back (its filter delay, the end of the take) and returns the frames
    // written. Call until it returns 0; then the converter starts afresh. 0 without a converter.
    std::uint32_t flush(float* output, std::uint32_t outputCapacity);

    bool isInitialized() const;   // a converter exists
    bool needsResampling() const; // the stored rates differ

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace quavermint
