/*
 * Turns a frame of samples into the magnitudes of its frequency bins. The constructor builds the
 * window, twiddle and bit-reversal tables once; compute writes the windowed frame into the work
 * arrays in bit-reversed order, has transform run the FFT in place there and reads the lower half
 * back as magnitudes.
 */
#include "app/vst/analysis/MagnitudeSpectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace quavermint {

MagnitudeSpectrum::MagnitudeSpectrum(std::size_t size)
{
    // A power of two has one bit set, so size & (size - 1) is 0: 8 & 7 = 0, but 6 & 5 = 4.
    if (size < 4 || (size & (size - 1)) != 0) {
        throw std::invalid_argument("MagnitudeSpectrum: the frame size must be a power of two of at least 4");
    }
    const double n = static_cast<double>(size);
    window.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
    }
    twiddleRe.resize(size / 2);
    twiddleIm.resize(size / 2);
    for (std::size_t k = 0; k < size / 2; ++k) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / n;
        twiddleRe[k] = static_cast<float>(std::cos(angle));
        twiddleIm[k] = static_cast<float>(std::sin(angle));
    }
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < size) {
        ++bits;
    }
    bitReversed.resize(size);
    // Mirrors the low bits of the index: with size 8 (3 bits), 1 = 001 goes to 4 = 100 and 6 = 110
    // to 3 = 011.
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t r = 0;
        for (std::size_t b = 0; b < bits; ++b) {
            r |= ((i >> b) & 1U) << (bits - 1 - b);
        }
        bitReversed[i] = r;
    }
    workRe.resize(size);
    workIm.resize(size);
    magnitudes.resize(size / 2 + 1);
}

const std::vector<float>& MagnitudeSpectrum::compute(const float* samples, std::size_t count)
{
    const std::size_t n = window.size();
    const std::size_t used = samples == nullptr ? 0 : std::min(count, n);
    // Covers the whole frame even for short input: the last transform left its results in the work
    // arrays, and the zeros must overwrite them.
    for (std::size_t i = 0; i < n; ++i) {
        const float x = i < used ? samples[i] * window[i] : 0.0f;
        workRe[bitReversed[i]] = x;
        workIm[bitReversed[i]] = 0.0f;
    }
    transform();
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const float re = workRe[k];
        const float im = workIm[k];
        magnitudes[k] = std::sqrt(re * re + im * im);
    }
    return magnitudes;
}

// Butterflies of growing length over the bit-reversed input.
void MagnitudeSpectrum::transform()
{
    const std::size_t n = workRe.size();
    float* re = workRe.data();
    float* im = workIm.data();
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        // One table of N/2 twiddles serves every length: with N = 8 and len = 4 the stride is 2,
        // so k = 0 and 1 read entries 0 and 2.
        const std::size_t stride = n / len;
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const float wr = twiddleRe[k * stride];
                const float wi = twiddleIm[k * stride];
                const std::size_t a = start + k;
                const std::size_t b = a + half;
                const float tr = wr * re[b] - wi * im[b];
                const float ti = wr * im[b] + wi * re[b];
                // b is written before a, because both results need the old value at a.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

} // namespace quavermint
