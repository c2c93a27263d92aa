#include "app/tray/recording/ChannelConversion.h"

#include <algorithm>
#include <cstring>

namespace quavermint {

namespace {

float meanOf(const float* frame, std::uint32_t channels) noexcept
{
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) {
        sum += frame[c];
    }
    return sum / static_cast<float>(channels);
}

void mixToStereo(const float* frame, std::uint32_t channels, float* out) noexcept
{
    float left = 0.0f;
    float right = 0.0f;
    std::uint32_t lefts = 0;
    std::uint32_t rights = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const bool centre = channels % 2 == 1 && c == channels - 1;
        if (c % 2 == 0 || centre) {
            left += frame[c];
            ++lefts;
        }
        if (c % 2 == 1 || centre) {
            right += frame[c];
            ++rights;
        }
    }
    out[0] = left / static_cast<float>(lefts);
    out[1] = right / static_cast<float>(rights);
}

} // namespace

void convertChannels(const float* input, std::size_t frames, std::uint32_t inputChannels, float* output,
                     std::uint32_t outputChannels) noexcept
{
    if (inputChannels == 0 || outputChannels == 0) {
        return;
    }
    if (inputChannels == outputChannels) {
        std::memcpy(output, input, frames * inputChannels * sizeof(float));
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const float* in = input + f * inputChannels;
        float* out = output + f * outputChannels;
        if (outputChannels == 1) {
            out[0] = meanOf(in, inputChannels);
        } else if (inputChannels == 1) {
            std::fill_n(out, outputChannels, in[0]);
        } else if (outputChannels == 2) {
            mixToStereo(in, inputChannels, out);
        } else {
            const std::uint32_t shared = std::min(inputChannels, outputChannels);
            std::copy_n(in, shared, out);
            std::fill(out + shared, out + outputChannels, 0.0f);
        }
    }
}

} // namespace quavermint
