#pragma once

#include <cstddef>
#include <vector>

namespace quavermint {

// Magnitude spectrum of one frame of N samples (N a power of two): periodic Hann window, an
// unnormalised radix-2 FFT, |X[k]| for k = 0 ... N/2. Sized once; compute allocates nothing.
// Not thread-safe: one owner.
class MagnitudeSpectrum final {
public:
    // Throws std::invalid_argument when size is not a power of two of at least 4.
    explicit MagnitudeSpectrum(std::size_t size);

    // Fewer than N samples are zero-padded; more are cut to N. Returns N/2 + 1 magnitudes, valid
    // until the next call.
    const std::vector<float>& compute(const float* samples, std::size_t count);

    std::size_t size() const { return window.size(); }

private:
    void transform();

    std::vector<float> window;
    // Real and imaginary parts kept apart: packed std::complex<float> values make the compiler
    // go through the stack on every butterfly, several times slower.
    std::vector<float> twiddleRe; // e^(-2 pi i k / N), k < N/2
    std::vector<float> twiddleIm;
    std::vector<std::size_t> bitReversed;
    std::vector<float> workRe;
    std::vector<float> workIm;
    std::vector<float> magnitudes;
};

} // namespace quavermint
