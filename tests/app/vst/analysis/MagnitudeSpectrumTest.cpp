/*
 * Feeds a MagnitudeSpectrum short, known signals and checks the bin magnitudes, the padding of
 * short input and the frame sizes its constructor accepts.
 */
#include "app/vst/analysis/MagnitudeSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace quavermint {
namespace {

TEST(MagnitudeSpectrum, ASineOnABinReadsAQuarterOfTheFrameSize)
{
    constexpr std::size_t n = 1024;
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Exactly 64 cycles fit into the 1024 samples, so the energy lands on bin 64 with no
        // leakage beyond what the window itself causes.
        x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 64.0 * static_cast<double>(i) / n));
    }
    MagnitudeSpectrum spectrum(n);
    const std::vector<float>& m = spectrum.compute(x.data(), n);
    ASSERT_EQ(m.size(), n / 2 + 1);
    // The Hann window halves the amplitude and spills a quarter of it into each neighbour.
    EXPECT_NEAR(m[64], n / 4.0, 0.01);
    EXPECT_NEAR(m[63], n / 8.0, 0.01);
    EXPECT_NEAR(m[65], n / 8.0, 0.01);
    EXPECT_LT(m[70], 0.01);
    EXPECT_LT(m[0], 0.01);
}

TEST(MagnitudeSpectrum, ShortInputIsZeroPadded)
{
    MagnitudeSpectrum spectrum(8);
    std::vector<float> padded{1, 1, 1, 0, 0, 0, 0, 0};
    // Held by value, so the comparison still sees the first result if the second call reuses the
    // returned buffer.
    const std::vector<float> full = spectrum.compute(padded.data(), 8);
    const std::vector<float>& shortened = spectrum.compute(padded.data(), 3);
    EXPECT_EQ(shortened, full);
}

TEST(MagnitudeSpectrum, RefusesSizesThatAreNotPowersOfTwo)
{
    EXPECT_THROW(MagnitudeSpectrum(1000), std::invalid_argument);
    // 2 is a power of two and is refused all the same; 4 is accepted.
    EXPECT_THROW(MagnitudeSpectrum(2), std::invalid_argument);
    EXPECT_NO_THROW(MagnitudeSpectrum(4));
}

} // namespace
} // namespace quavermint
