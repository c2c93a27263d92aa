/*
 * Checks how keys are named and how a chroma, twelve strengths by pitch class, is matched to a
 * key. The naming tests compare fixed tables with the name functions and go to the relative key
 * and back. The detection tests turn a known profile to a tonic with rotated and expect detectKey
 * to return that tonic and mode. Pitch classes count from C = 0.
 */
#include "app/vst/analysis/KeyDetection.h"
#include "app/vst/analysis/KeyNames.h"

#include <gtest/gtest.h>

#include <string>

namespace quavermint {
namespace {

// The relative is given as a short name, so one row checks relativeKeyOf and the spelling of its
// result together.
struct NameCase {
    std::int32_t tonic;
    bool minor;
    const char* shortName;
    const char* longName;
    const char* relative;
};
class KeyNameTable : public testing::TestWithParam<NameCase> {};

TEST_P(KeyNameTable, NamesTheKeyAndItsRelative)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(keyShortName(c.tonic, c.minor), c.shortName);
    EXPECT_EQ(keyLongName(c.tonic, c.minor), c.longName);
    const RelativeKey relative = relativeKeyOf(c.tonic, c.minor);
    EXPECT_EQ(keyShortName(relative.tonic, relative.minor), c.relative);
    // The relative of the relative must be the key itself: A major (9) goes down three to F# minor
    // (6), and from there up three to 9 again.
    const RelativeKey back = relativeKeyOf(relative.tonic, relative.minor);
    EXPECT_EQ(back.tonic, c.tonic);
    EXPECT_EQ(back.minor, c.minor);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyNameTable, testing::Values(
    NameCase{9, false, "A", "A major", "F#m"},
    NameCase{9, true, "Am", "A minor", "C"},
    NameCase{0, true, "Cm", "C minor", "Eb"},
    NameCase{6, false, "F#", "F# major", "Ebm"},
    NameCase{11, false, "B", "B major", "Abm"},
    NameCase{0, false, "C", "C major", "Am"},
    NameCase{10, true, "Bbm", "Bb minor", "Db"}));

TEST(KeyNames, EveryPitchClassHasItsName)
{
    const char* expected[] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(pitchClassName(i), expected[i]);
        // Numbers from 12 on wrap round, so 12 is C again.
        EXPECT_EQ(pitchClassName(i + 12), expected[i]);
    }
}

// A chroma shaped like a profile, rotated to a tonic, matches that key perfectly.
std::array<double, 12> rotated(const std::array<double, 12>& profile, int tonic)
{
    std::array<double, 12> chroma{};
    for (int j = 0; j < 12; ++j) {
        // Entry j of a profile is the step j semitones above the tonic. With tonic 9, step 4 lands
        // on (9 + 4) % 12 = 1, the Db.
        chroma[static_cast<std::size_t>((tonic + j) % 12)] = profile[static_cast<std::size_t>(j)];
    }
    return chroma;
}

TEST(DetectKey, AChromaShapedLikeAProfileMatchesItsKey)
{
    // These must equal the profiles that detectKey uses for set 2, or the best match would fall
    // short of 1.
    const std::array<double, 12> major{1, 0.404, 0.667, 0.394, 0.742, 0.528, 0.422, 0.88, 0.396, 0.579, 0.438, 0.579};
    const std::array<double, 12> minor{1, 0.453, 0.637, 0.612, 0.551, 0.589, 0.426, 0.872, 0.476, 0.462, 0.642, 0.481};
    for (int tonic = 0; tonic < 12; ++tonic) {
        const KeyMatch asMajor = detectKey(2, rotated(major, tonic));
        EXPECT_EQ(asMajor.tonic, tonic);
        EXPECT_FALSE(asMajor.minor);
        EXPECT_NEAR(asMajor.best, 1.0, 1e-6);
        EXPECT_LT(asMajor.second, asMajor.best);
        const KeyMatch asMinor = detectKey(2, rotated(minor, tonic));
        EXPECT_EQ(asMinor.tonic, tonic);
        EXPECT_TRUE(asMinor.minor);
        EXPECT_NEAR(asMinor.best, 1.0, 1e-6);
    }
}

TEST(DetectKey, ThePublishedProfileSetsFindTheirOwnKeys)
{
    const std::array<double, 12> krumhanslMinor{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
    // Set 0 with the minor profile turned to 4 is E minor; below, set 1 with the major one turned
    // to 7 is G major.
    const KeyMatch kk = detectKey(0, rotated(krumhanslMinor, 4));
    EXPECT_EQ(kk.tonic, 4);
    EXPECT_TRUE(kk.minor);
    const std::array<double, 12> kostkaMajor{0.748, 0.060, 0.488, 0.082, 0.670, 0.460, 0.096, 0.715, 0.104, 0.366, 0.057, 0.400};
    const KeyMatch kp = detectKey(1, rotated(kostkaMajor, 7));
    EXPECT_EQ(kp.tonic, 7);
    EXPECT_FALSE(kp.minor);
}

TEST(DetectKey, AFlatChromaCorrelatesWithNothing)
{
    std::array<double, 12> flat{};
    flat.fill(0.5);
    const KeyMatch match = detectKey(2, flat);
    // A flat chroma has no variance, so a plain correlation would divide zero by zero. The result
    // must be exactly 0, not NaN.
    EXPECT_EQ(match.best, 0.0);
    EXPECT_EQ(match.second, 0.0);
    EXPECT_EQ(match.tonic, 0) << "ties keep the first candidate, C major";
    EXPECT_FALSE(match.minor);
}

} // namespace
} // namespace quavermint
