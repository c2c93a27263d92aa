/*
 * Pins the conversions between fader position, linear gain and the gain's label. The scale is
 * linear in decibels, from -60 dB at the left end to 0 dB at the right, with a jump to silence at
 * position 0. Both directions use the same case type with the roles of its two numbers swapped.
 */
#include "app/picker/FaderLaw.h"
#include "support/ScopedCommaLocale.h"

#include <gtest/gtest.h>

namespace quavermint::picker {
namespace {

struct GainCase {
    const char* why;
    float pos;
    float gain;
};

class FaderPosition : public testing::TestWithParam<GainCase> {};

TEST_P(FaderPosition, MapsToGain) {
    const GainCase& c = GetParam();
    EXPECT_NEAR(posToGain(c.pos), c.gain, 1e-4f) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaderPosition, testing::Values(
    GainCase{"position 0 is silence", 0.0f, 0.0f},
    GainCase{"below 0 clamps to silence", -0.5f, 0.0f},
    GainCase{"half way is -30 dB", 0.5f, 0.031623f},
    GainCase{"just above 0 is -60 dB", 0.000001f, 0.001f},
    GainCase{"position 1 is unity", 1.0f, 1.0f},
    GainCase{"above 1 clamps to unity", 1.5f, 1.0f}));

class FaderGain : public testing::TestWithParam<GainCase> {};

TEST_P(FaderGain, MapsToPosition) {
    const GainCase& c = GetParam();
    EXPECT_NEAR(gainToPos(c.gain), c.pos, 1e-4f) << c.why;
}

// Gain is the input here and pos the expected result, but the fields keep their order: {0.0f,
// 0.001f} says that gain 0.001 gives position 0.
INSTANTIATE_TEST_SUITE_P(Cases, FaderGain, testing::Values(
    GainCase{"unity is the right end", 1.0f, 1.0f},
    GainCase{"-60 dB is the left end", 0.0f, 0.001f},
    GainCase{"below -60 dB stays at the left end", 0.0f, 0.00001f},
    GainCase{"silence is the left end", 0.0f, 0.0f},
    GainCase{"a negative gain is silence", 0.0f, -1.0f},
    GainCase{"-30 dB is half way", 0.5f, 0.031623f}));

struct LabelCase {
    const char* why;
    float gain;
    const char* label;
};

class FaderLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(FaderLabel, ShowsTheAttenuation) {
    const LabelCase& c = GetParam();
    EXPECT_EQ(gainLabel(c.gain), c.label) << c.why;
}

// 0.9995 is about -0.004 dB and 0.999 about -0.009 dB, so both round to 0.0. The cut-off for unity
// lies between them, which is why one label is blank and the other reads -0.0.
INSTANTIATE_TEST_SUITE_P(Cases, FaderLabel, testing::Values(
    LabelCase{"unity shows nothing", 1.0f, ""},
    LabelCase{"0.9995 counts as unity", 0.9995f, ""},
    LabelCase{"just below unity shows -0.0", 0.999f, "\u22120.0"},
    LabelCase{"half is -6.0 with the minus sign", 0.5f, "\u22126.0"},
    LabelCase{"-60 dB", 0.001f, "\u221260.0"},
    LabelCase{"silence is minus infinity", 0.0f, "\u2212\u221e"},
    LabelCase{"a negative gain is silence", -0.1f, "\u2212\u221e"}));

TEST(FaderLabel, IgnoresACommaDecimalLocale) {
    test::ScopedCommaLocale comma;
    EXPECT_EQ(gainLabel(0.5f), "\u22126.0");
}

} // namespace
} // namespace quavermint::picker
