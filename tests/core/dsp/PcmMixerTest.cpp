/*
 * Checks how a mixer sums PCM buffers under one gain per buffer, and which formats its constructor
 * takes. Typed vectors reach mix as raw byte pointers through bytesOf, and the result lands in a
 * typed vector for comparison. Signed 16-bit sums saturate, while float sums may pass 1.0. A table
 * of formats drives the constructor checks and compares the exact error text.
 */
#include "core/dsp/PcmMixer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace quavermint {
namespace {

// The pointer borrows the vector's storage, so the vector must stay alive and unresized until mix
// returns.
template <typename T>
const std::uint8_t* bytesOf(const std::vector<T>& v)
{
    return reinterpret_cast<const std::uint8_t*>(v.data());
}

TEST(PcmMixer16, SumsWithGainsAndClampsToTheSampleRange)
{
    PcmMixer mixer(2, 16, true, {1.0f, 1.0f}, 1);
    const std::vector<std::int16_t> a = {30000, -30000, 100, 32767};
    const std::vector<std::int16_t> b = {10000, -10000, -50, 0};
    std::vector<std::int16_t> out(4);
    // The size counts the bytes of one buffer, not of both: 4 samples of 2 bytes give 8.
    mixer.mix({bytesOf(a), bytesOf(b)}, 8, reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32768, 50, 32767}));
}

TEST(PcmMixer16, GainsTruncateEachProduct)
{
    PcmMixer mixer(1, 16, true, {0.5f, 0.25f}, 1);
    const std::vector<std::int16_t> a = {3, -3};
    const std::vector<std::int16_t> b = {7, -7};
    std::vector<std::int16_t> out(2);
    mixer.mix({bytesOf(a), bytesOf(b)}, 4, reinterpret_cast<std::uint8_t*>(out.data()));
    // 3 * 0.5 = 1.5 and 7 * 0.25 = 1.75 each drop to 1, giving 2; truncating after the sum would
    // give 3. Negative products truncate toward zero, not down.
    EXPECT_EQ(out, (std::vector<std::int16_t>{1 + 1, -1 - 1}));
}

TEST(PcmMixerFloat, SumsWithoutClamping)
{
    PcmMixer mixer(2, 32, true, {1.0f, 0.5f}, 0);
    const std::vector<float> a = {0.8f, -0.8f};
    const std::vector<float> b = {1.6f, -1.6f};
    std::vector<float> out(2);
    mixer.mix({bytesOf(a), bytesOf(b)}, 8, reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_FLOAT_EQ(out[0], 1.6f);
    EXPECT_FLOAT_EQ(out[1], -1.6f);
}

TEST(PcmMixerFloat, MoreBuffersThanGainsIsRefused)
{
    PcmMixer mixer(1, 32, true, {1.0f}, 0);
    const std::vector<float> a = {0.1f};
    std::vector<float> out(1);
    try {
        mixer.mix({bytesOf(a), bytesOf(a)}, 4, reinterpret_cast<std::uint8_t*>(out.data()));
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The count is checked when mixing, not at construction. std::invalid_argument is a
        // logic_error, so a handler for runtime_error would miss it.
        EXPECT_STREQ(e.what(), "PcmMixer: 2 buffers but only 1 gains");
    }
}

struct PcmFormatCase {
    const char* why;
    std::uint32_t channels;
    std::uint32_t bits;
    bool signedSamples;
    std::uint32_t sampleFormat;
    const char* error; // nullptr: accepted
};

class PcmMixerFormats : public testing::TestWithParam<PcmFormatCase> {};

TEST_P(PcmMixerFormats, AcceptsOnlyMonoOrStereoSigned16OrFloat32)
{
    const PcmFormatCase& c = GetParam();
    if (c.error == nullptr) {
        EXPECT_NO_THROW(PcmMixer(c.channels, c.bits, c.signedSamples, {1.0f}, c.sampleFormat)) << c.why;
        return;
    }
    try {
        PcmMixer(c.channels, c.bits, c.signedSamples, {1.0f}, c.sampleFormat);
        FAIL() << c.why;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.why;
    }
}

// Each refused row breaks a single rule, so the expected message doesn't depend on the order of
// the constructor's checks.
INSTANTIATE_TEST_SUITE_P(Cases, PcmMixerFormats, testing::Values(
    PcmFormatCase{"stereo float", 2, 32, true, 0, nullptr},
    PcmFormatCase{"mono 16-bit", 1, 16, true, 1, nullptr},
    PcmFormatCase{"three channels", 3, 32, true, 0, "PcmMixer: unsupported number of channels: 3"},
    PcmFormatCase{"no channels", 0, 16, true, 1, "PcmMixer: unsupported number of channels: 0"},
    PcmFormatCase{"24-bit integer", 2, 24, true, 1, "PcmMixer: unsupported sample size: 24"},
    PcmFormatCase{"unsigned 16-bit", 2, 16, false, 1, "PcmMixer: unsupported sample type: unsigned"},
    PcmFormatCase{"16-bit float", 2, 16, true, 0, "PcmMixer: float requires 32 bits, got 16"}));

} // namespace
} // namespace quavermint
