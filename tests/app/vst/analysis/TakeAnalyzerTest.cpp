/*
 * Runs generated audio through a TakeAnalyzer and checks the tempo and key it reports. Most tests
 * go through analyse(), which pushes a take in chunks and returns what finish() gives; the result
 * then often goes to decideTakeInfo(), so that the measurement and the decision to show it are
 * checked apart. The front-end cases look at the sizes an analyzer chooses for a sample rate
 * before it gets any audio. The remaining tests cover input that must yield nothing, and results
 * that must not change with the chunk size.
 */
#include "app/vst/analysis/GeneratedTakes.h"
#include "app/vst/analysis/KeyNames.h"
#include "app/vst/analysis/TakeAnalyzer.h"
#include "app/vst/analysis/TakeInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quavermint {
namespace {

// Pushes the take in order, the last chunk cut to what is left: 2000 samples at the default size
// go in as 960, 960 and 80. An empty take pushes nothing and goes straight to finish(). The chunk
// size must be above zero, or the loop would not advance.
TakeAnalysis analyse(const std::vector<float>& samples, double rate, std::size_t chunk = 960)
{
    TakeAnalyzer analyzer(TakeAnalyzerConfig{}, rate);
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        analyzer.push(samples.data() + at, std::min(chunk, samples.size() - at));
    }
    return analyzer.finish();
}

// Compares with a value-initialised TakeAnalysis, so one field left over from a partial analysis
// is enough to fail, provided operator== looks at it.
bool allZero(const TakeAnalysis& a)
{
    return a == TakeAnalysis{};
}

struct FrontEndCase {
    const char* why;
    double rate;
    bool valid;
    std::int64_t factor;
    double analysisRate;
    std::size_t fluxBins;
    // Frame starts count samples at the analysis rate. They are hundredths of a second rounded one
    // by one, not a rounded step added up: at 21940 Hz, 219.4 gives 219 and 438.8 gives 439, where
    // two steps of 219 would give 438.
    std::int64_t secondFrameStart;
    std::int64_t thirdFrameStart;
};
class FrontEnd : public testing::TestWithParam<FrontEndCase> {};

TEST_P(FrontEnd, DecimatesToAboutTwentyTwoKilohertzAndCutsOnsetFramesAHundredASecond)
{
    const FrontEndCase& c = GetParam();
    TakeAnalyzer analyzer(TakeAnalyzerConfig{}, c.rate);
    EXPECT_EQ(analyzer.isValid(), c.valid) << c.why;
    EXPECT_EQ(analyzer.decimationFactor(), c.factor) << c.why;
    EXPECT_DOUBLE_EQ(analyzer.analysisRate(), c.analysisRate) << c.why;
    EXPECT_EQ(analyzer.tempoEstimator().fluxBinCount(), c.fluxBins) << c.why;
    EXPECT_EQ(analyzer.tempoEstimator().frameStart(1), c.secondFrameStart) << c.why;
    EXPECT_EQ(analyzer.tempoEstimator().frameStart(2), c.thirdFrameStart) << c.why;
    // The longest lag is the same for all the rates because frames come a hundred a second: 120
    // frames are 1.2 s, the beat of 50 BPM.
    EXPECT_EQ(analyzer.tempoEstimator().maxLagFrames(), 120) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Rates, FrontEnd, testing::Values(
    FrontEndCase{"48 kHz halves to 24 kHz", 48000, true, 2, 24000, 469, 240, 480},
    FrontEndCase{"44.1 kHz halves; frames step 221 then 220 samples", 44100, true, 2, 22050, 510, 221, 441},
    FrontEndCase{"a rate within 0.01 of 44.1 kHz already halves", 43880, true, 2, 21940, 512, 219, 439},
    FrontEndCase{"just below that it is not decimated", 43879, true, 1, 43879, 256, 439, 878},
    FrontEndCase{"96 kHz quarters to 24 kHz", 96000, true, 4, 24000, 469, 240, 480},
    FrontEndCase{"176.4 kHz by eight", 176400, true, 8, 22050, 510, 221, 441},
    FrontEndCase{"32 kHz is analysed as it is", 32000, true, 1, 32000, 352, 320, 640},
    FrontEndCase{"8 kHz is the lowest analysed rate", 8000, true, 1, 8000, 512, 80, 160},
    FrontEndCase{"7999 Hz is not analysed; sized as 44.1 kHz", 7999, false, 2, 22050, 510, 221, 441}));

// One click tempo, with the tempo that should be named and the half or double of it that should be
// offered beside it.
struct ClickCase {
    const char* why;
    double bpm;
    double rate;
    float tempo;
    float alternative;
};
class ClickTrack : public testing::TestWithParam<ClickCase> {};

TEST_P(ClickTrack, NamesTheTempoWithinATenthAndTheBetterOfHalfAndDouble)
{
    const ClickCase& c = GetParam();
    const TakeAnalysis a = analyse(test::clickTrack(c.bpm, c.rate, 20.0), c.rate);
    ASSERT_TRUE(a.tempoValid) << c.why;
    EXPECT_NEAR(a.tempoBpm, c.tempo, 0.1) << c.why;
    EXPECT_NEAR(a.altTempoBpm, c.alternative, 0.1) << c.why;
    // Well above the 0.6 from which decideTakeInfo() shows a tempo, so small numeric changes do
    // not tip the check below.
    EXPECT_GE(a.tempoConfidence, 0.9f) << c.why;
    const TakeInfo info = decideTakeInfo(a);
    EXPECT_TRUE(info.tempoShown) << c.why;
    EXPECT_FALSE(info.keyShown) << c.why << ": clicks have no key";
}

// The alternative has to lie between 50 and 220 BPM. For 60 the half would be 30, so 120 is left;
// for 120 the double would be 240, so 60 is left; for 100 both 50 and 200 fit and the score
// decides. At 150 the named tempo is 75, whose own half, 37.5, is too slow.
INSTANTIATE_TEST_SUITE_P(Tempi, ClickTrack, testing::Values(
    ClickCase{"60 at 44.1 kHz: half lies below 50, so double", 60, 44100, 60, 120},
    ClickCase{"100 at 44.1 kHz: half scores above double", 100, 44100, 100, 50},
    ClickCase{"120 at 44.1 kHz: double lies above 220, so half", 120, 44100, 120, 60},
    ClickCase{"150 at 44.1 kHz: the half-lag comb prefers 75; 150 is the alternative", 150, 44100, 75, 150},
    ClickCase{"60 at 48 kHz", 60, 48000, 60, 120},
    ClickCase{"100 at 48 kHz", 100, 48000, 100, 50},
    ClickCase{"120 at 48 kHz", 120, 48000, 120, 60},
    ClickCase{"150 at 48 kHz", 150, 48000, 75, 150}));

// MIDI notes of root-position chords with the bass an octave below.
const std::vector<int> kC{48, 60, 64, 67};
const std::vector<int> kF{53, 65, 69, 72};
const std::vector<int> kG{55, 67, 71, 74};
const std::vector<int> kAm{45, 57, 60, 64};
const std::vector<int> kDm{50, 62, 65, 69};
// The 68 is G sharp, the one note here outside the natural A minor scale.
const std::vector<int> kE{52, 64, 68, 71};
const std::vector<int> kCm{48, 60, 63, 67};
const std::vector<int> kFm{53, 65, 68, 72};
const std::vector<int> kFsharp{54, 66, 70, 73};
const std::vector<int> kB{59, 71, 75, 78};
const std::vector<int> kCsharp{61, 73, 77, 80};

// The chords are played as a progression; the key is given in its short form, such as F# or Am.
struct KeyCase {
    const char* why;
    std::vector<std::vector<int>> chords;
    std::string key;
};
class KeyOfChords : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyOfChords, NamesAndShowsTheKey)
{
    const KeyCase& c = GetParam();
    const TakeAnalysis a = analyse(test::progression(c.chords, 48000, 20.0), 48000);
    ASSERT_TRUE(a.keyValid) << c.why;
    EXPECT_EQ(keyShortName(a.keyIndex, a.minor), c.key) << c.why;
    // The chroma is scaled so that its strongest pitch class is 1.
    EXPECT_FLOAT_EQ(*std::max_element(a.chroma.begin(), a.chroma.end()), 1.0f) << c.why;
    const TakeInfo info = decideTakeInfo(a);
    EXPECT_TRUE(info.keyShown) << c.why << ": score " << info.keyScore;
    EXPECT_EQ(info.keyName, c.key) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyOfChords, testing::Values(
    KeyCase{"C major triad", {kC}, "C"},
    KeyCase{"I-IV-V-I in C", {kC, kF, kG, kC}, "C"},
    KeyCase{"A minor triad", {kAm}, "Am"},
    KeyCase{"i-iv-V-i in A minor, with G sharp", {kAm, kDm, kE, kAm}, "Am"},
    KeyCase{"C minor triad", {kCm}, "Cm"},
    KeyCase{"i-iv-V-i in C minor", {kCm, kFm, kG, kCm}, "Cm"},
    KeyCase{"F sharp major triad", {kFsharp}, "F#"},
    KeyCase{"I-IV-V-I in F sharp", {kFsharp, kB, kCsharp, kFsharp}, "F#"}));

// A tempo needs a beat: a few onsets, however they line up, make none.
struct FewOnsetsCase {
    const char* why;
    std::vector<float> take;
};
class TooFewOnsets : public testing::TestWithParam<FewOnsetsCase> {};

TEST_P(TooFewOnsets, ShowNoTempo)
{
    const FewOnsetsCase& c = GetParam();
    const TakeAnalysis a = analyse(c.take, 48000);
    // The analysis itself has to find no tempo; a tempo that is merely hidden for low confidence
    // would fail here.
    EXPECT_FALSE(a.tempoValid) << c.why << ": " << a.tempoBpm << " BPM, confidence " << a.tempoConfidence;
    EXPECT_FALSE(decideTakeInfo(a).tempoShown) << c.why;
}

// The pairs given to toneWithGaps are a gap's place and length in seconds. The three clicks stand
// exactly one second apart, a perfect 60 BPM, and must still yield no tempo.
INSTANTIATE_TEST_SUITE_P(Takes, TooFewOnsets, testing::Values(
    FewOnsetsCase{"a steady tone with one 21 ms dropout", test::toneWithGaps(440.0, 48000, 10.0, {{4.3, 0.021}})},
    FewOnsetsCase{"a steady tone with two dropouts", test::toneWithGaps(440.0, 48000, 10.0, {{2.0, 0.021}, {6.1, 0.021}})},
    FewOnsetsCase{"two clicks", test::clicksAt({2.0, 2.62}, 48000, 8.0)},
    FewOnsetsCase{"three clicks", test::clicksAt({1.0, 2.0, 3.0}, 48000, 8.0)},
    FewOnsetsCase{"a steady tone across a host's gap of 1.2 s", test::toneWithGaps(440.0, 48000, 12.0, {{5.0, 1.2}})}));

// The other side of the limit: three even clicks are refused above, four are enough. They stand
// 0.5 s apart, which makes 120 BPM.
TEST(TakeAnalyzer, FourClicksAtABeatAreEnoughForATempo)
{
    const TakeAnalysis a = analyse(test::clicksAt({1.0, 1.5, 2.0, 2.5}, 48000, 8.0), 48000);
    ASSERT_TRUE(a.tempoValid);
    EXPECT_NEAR(a.tempoBpm, 120.0f, 0.5f);
}

TEST(TakeAnalyzer, NoiseShowsNeitherTempoNorKey)
{
    const TakeAnalysis a = analyse(test::whiteNoise(48000, 20.0), 48000);
    const TakeInfo info = decideTakeInfo(a);
    // A take can count as analysed although neither of its results is shown.
    EXPECT_TRUE(info.analysed);
    EXPECT_FALSE(info.tempoShown) << "confidence " << a.tempoConfidence;
    EXPECT_FALSE(info.keyShown) << "score " << info.keyScore;
}

TEST(TakeAnalyzer, SilenceGivesAnAllZeroResult)
{
    EXPECT_TRUE(allZero(analyse(std::vector<float>(48000 * 10, 0.0f), 48000)));
}

// Real chords are used so that the empty result can come from the sample rate alone and not from a
// lack of content.
TEST(TakeAnalyzer, ATakeRecordedAt7999HertzGivesAnAllZeroResult)
{
    const std::vector<float> chords = test::progression({kC, kF, kG, kC}, 7999, 10.0);
    EXPECT_TRUE(allZero(analyse(chords, 7999)));
}

TEST(TakeAnalyzer, NothingPushedGivesAnAllZeroResult)
{
    TakeAnalyzer analyzer(TakeAnalyzerConfig{}, 48000);
    // A null pointer with a count and a valid pointer with a count of zero must both leave the
    // analyzer as if nothing had been pushed.
    analyzer.push(nullptr, 100);
    const float one = 1.0f;
    analyzer.push(&one, 0);
    EXPECT_TRUE(allZero(analyzer.finish()));
}

TEST(TakeAnalyzer, TooShortForATempoStillGivesAKey)
{
    // One second: fewer onset frames than the longest lag needs.
    const TakeAnalysis a = analyse(test::progression({kAm}, 48000, 1.0), 48000);
    EXPECT_FALSE(a.tempoValid);
    EXPECT_TRUE(a.keyValid);
    // The key is valid even with no segments counted, so readers must go by keyValid and not by
    // the segment count.
    EXPECT_EQ(a.keySegments, 0);
    EXPECT_EQ(a.keySteadiness, 0.0f);
}

// The parameter is the sample rate.
class Chunking : public testing::TestWithParam<double> {};

TEST_P(Chunking, TheResultDoesNotDependOnHowTheAudioIsCut)
{
    const double rate = GetParam();
    std::vector<float> take = test::progression({kAm, kDm, kE, kAm}, rate, 8.0);
    const std::vector<float> clicks = test::clickTrack(100, rate, 8.0);
    // The clicks are laid over the chords so that one take has both a tempo and a key to compare.
    // They are indexed by the length of the chords, so both must be made for the same rate and
    // duration.
    for (std::size_t i = 0; i < take.size(); ++i) {
        take[i] += clicks[i];
    }
    // A chunk as long as the take makes a single push, the reference for the cuts below.
    const TakeAnalysis whole = analyse(take, rate, take.size());
    ASSERT_TRUE(whole.tempoValid);
    ASSERT_TRUE(whole.keyValid);
    // Single samples, a size that does not divide evenly into the default 960, and a very large
    // one. Eight seconds at 48 kHz are 384000 samples, which the large size cuts into 262144 and
    // 121856; at 32 kHz the 256000 samples still fit into one push.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{441}, std::size_t{262144}}) {
        const TakeAnalysis cut = analyse(take, rate, chunk);
        // Compares the bytes, which is stricter than comparing floats: 0.0 and -0.0 would differ
        // here.
        EXPECT_EQ(std::memcmp(&cut.chroma, &whole.chroma, sizeof whole.chroma), 0) << chunk;
        EXPECT_TRUE(cut == whole) << "chunks of " << chunk << ": tempo " << cut.tempoBpm << " vs " << whole.tempoBpm
                                  << ", confidence " << cut.tempoConfidence << " vs " << whole.tempoConfidence;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Chunking, testing::Values(48000.0, 44100.0, 32000.0));

} // namespace
} // namespace quavermint
