#pragma once

// Converts interleaved frames from the ring's channel count to a take's.
//
//   same count      copied
//   to mono         the mean of all channels
//   mono to more    the sample in every channel
//   3+ to stereo    left = the mean of the even channels (0, 2, 4, ...), right = the mean of the odd
//                   ones; with an odd count the last channel (a centre) goes to both sides
//   other counts    the first channels copied, missing ones silent
//
// Any thread; no allocation.

#include <cstddef>
#include <cstdint>

namespace quavermint {

// `output` holds frames x outputChannels samples; input and output do not overlap.
void convertChannels(const float* input, std::size_t frames, std::uint32_t inputChannels, float* output,
                     std::uint32_t outputChannels) noexcept;

} // namespace quavermint
