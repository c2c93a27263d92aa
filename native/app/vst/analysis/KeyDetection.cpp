/*
 * Scores a twelve-value chroma vector against 24 candidate keys and returns the best one with the
 * runner-up's score. detectKey picks a profile pair, correlation rates each tonic and mode, and
 * consider folds each rating into the match. Nothing is kept between calls.
 */
#include "app/vst/analysis/KeyDetection.h"

#include <cmath>

namespace quavermint {
namespace {

// Entries count semitones above the tonic (0 the tonic, 7 the fifth), so one array serves all
// twelve tonics.
struct ProfilePair {
    std::array<float, 12> major;
    std::array<float, 12> minor;
};

constexpr ProfilePair kKrumhanslKessler{
    {6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f},
    {6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f}};

constexpr ProfilePair kTemperleyKostkaPayne{
    {0.748f, 0.060f, 0.488f, 0.082f, 0.670f, 0.460f, 0.096f, 0.715f, 0.104f, 0.366f, 0.057f, 0.400f},
    {0.712f, 0.084f, 0.474f, 0.618f, 0.049f, 0.460f, 0.105f, 0.747f, 0.404f, 0.067f, 0.133f, 0.330f}};

constexpr ProfilePair kTakeProfile{
    {1.0f, 0.404f, 0.667f, 0.394f, 0.742f, 0.528f, 0.422f, 0.88f, 0.396f, 0.579f, 0.438f, 0.579f},
    {1.0f, 0.453f, 0.637f, 0.612f, 0.551f, 0.589f, 0.426f, 0.872f, 0.476f, 0.462f, 0.642f, 0.481f}};

const ProfilePair& profiles(std::int32_t set)
{
    switch (set) {
    case 0: return kKrumhanslKessler;
    case 1: return kTemperleyKostkaPayne;
    default: return kTakeProfile;
    }
}

// Pearson correlation of chroma rotated to `tonic` with the profile; 0 when either is flat.
double correlation(const std::array<double, 12>& chroma, std::int32_t tonic, const std::array<float, 12>& profile)
{
    double chromaMean = 0.0;
    double profileMean = 0.0;
    for (int j = 0; j < 12; ++j) {
        // Reading from the tonic onward rotates the chroma: for tonic 9 (A), j = 3 reads index 0,
        // C, the minor third of A.
        chromaMean += chroma[static_cast<std::size_t>((tonic + j) % 12)];
        profileMean += static_cast<double>(profile[static_cast<std::size_t>(j)]);
    }
    chromaMean /= 12.0;
    profileMean /= 12.0;
    double products = 0.0;
    double chromaSquares = 0.0;
    double profileSquares = 0.0;
    for (int j = 0; j < 12; ++j) {
        const double c = chroma[static_cast<std::size_t>((tonic + j) % 12)] - chromaMean;
        const double p = static_cast<double>(profile[static_cast<std::size_t>(j)]) - profileMean;
        products += c * p;
        chromaSquares += c * c;
        profileSquares += p * p;
    }
    // Without variance the quotient would be 0/0, a NaN that fails both comparisons in consider.
    if (chromaSquares == 0.0 || profileSquares == 0.0) {
        return 0.0;
    }
    return products / std::sqrt(chromaSquares * profileSquares);
}

// A new best pushes the old one down to second: 0.5, 0.8, 0.6 ends as best 0.8, second 0.6. A tie
// with the best keeps the earlier key but raises second to the same score. The initial -2 lies
// below any correlation, so the first candidate always wins.
void consider(KeyMatch& match, double r, std::int32_t tonic, bool minor)
{
    if (r > match.best) {
        match.second = match.best;
        match.best = r;
        match.tonic = tonic;
        match.minor = minor;
    } else if (r > match.second) {
        match.second = r;
    }
}

} // namespace

KeyMatch detectKey(std::int32_t profileSet, const std::array<double, 12>& chroma)
{
    const ProfilePair& set = profiles(profileSet);
    KeyMatch match;
    for (std::int32_t tonic = 0; tonic < 12; ++tonic) {
        consider(match, correlation(chroma, tonic, set.major), tonic, false);
        consider(match, correlation(chroma, tonic, set.minor), tonic, true);
    }
    return match;
}

RelativeKey relativeKeyOf(std::int32_t tonic, bool minor)
{
    // A minor (9) gives 12 % 12 = 0, C major, and C major gives 9 back. Adding 9 instead of
    // subtracting 3 keeps the result from going negative.
    if (minor) {
        return {(tonic + 3) % 12, false};
    }
    return {(tonic + 9) % 12, true};
}

} // namespace quavermint
