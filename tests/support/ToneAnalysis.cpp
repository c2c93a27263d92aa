/*
 * Measures recorded audio by arithmetic on float samples: level, the strength of one sine,
 * frequency, and jumps between neighbours. The window searches build on these: they cut short
 * stretches from the recording, take the first channel with channelOf and judge it by
 * toneAmplitude, and by zeroCrossingFrequency too where the tone must be alone. Their positions
 * count frames, so they are multiplied by the channel count before they index samples. No state is
 * kept between calls.
 */
#include "support/ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quavermint::test {

std::vector<float> channelOf(std::span<const float> interleaved, std::uint32_t channels, std::uint32_t channel)
{
    std::vector<float> result;
    if (channels == 0) {
        return result;
    }
    result.reserve(interleaved.size() / channels);
    for (std::size_t i = channel; i < interleaved.size(); i += channels) {
        result.push_back(interleaved[i]);
    }
    return result;
}

double rms(std::span<const float> samples)
{
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double toneAmplitude(std::span<const float> samples, double rate, double frequency)
{
    if (samples.empty()) {
        return 0.0;
    }
    // The phase the sine advances per sample, in radians: 1000 Hz at a rate of 48000 gives 2π/48,
    // about 0.131.
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    const double coefficient = 2.0 * std::cos(omega);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude at this frequency, from the last two filter states. Rounding can leave
    // it just below zero, hence the max before the root. A sine of amplitude A over N samples has
    // a magnitude of about A·N/2, so the factor 2/N gives A back.
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

double zeroCrossingFrequency(std::span<const float> samples, double rate)
{
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Only steps from below zero to zero or above count, one per period of a sine. A sample of
        // exactly 0 is not counted twice, as it is not below zero in the next pair.
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0.0;
    }
    // The crossings enclose one period fewer than their number: 11 crossings from sample 10 to
    // sample 490 at 48000 give 10 * 48000 / 480 = 1000 Hz.
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

double worstStep(std::span<const float> samples, double rate, double frequency, double amplitude)
{
    // The exact largest step of a sampled sine: for 1000 Hz, 48000 and amplitude 0.5 it is about
    // 0.065. The samples must be of one channel, or the steps would compare channels with each
    // other.
    const double allowed = amplitude * 2.0 * std::sin(std::numbers::pi * frequency / rate);
    double worst = 0.0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(samples[i]) - samples[i - 1]));
    }
    return allowed > 0 ? worst / allowed : 0.0;
}

std::size_t discontinuities(std::span<const float> samples, double rate, double frequency, double amplitude)
{
    const double limit = 1.3 * 2.0 * std::numbers::pi * frequency / rate * amplitude;
    const auto cluster = static_cast<std::size_t>(0.01 * rate);
    std::size_t jumps = 0;
    std::size_t last = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (std::abs(samples[i] - samples[i - 1]) > limit) {
            // The distance is taken from the latest jump, not from the first of its cluster, so a
            // run of jumps at most 10 ms apart (480 samples at 48000) counts once however long it
            // lasts. The test for zero jumps lets the first one count even near the start.
            if (jumps == 0 || i - last > cluster) {
                ++jumps;
            }
            last = i;
        }
    }
    return jumps;
}

std::size_t toneOnsetFrame(std::span<const float> interleaved, std::uint32_t channels, double rate, double frequency,
                           double minAmplitude)
{
    const std::size_t frames = interleaved.size() / channels;
    const auto window = static_cast<std::size_t>(rate / 100);
    // Windows lie end to end, so the answer is a multiple of the window length, and a shorter rest
    // at the end is not examined.
    for (std::size_t at = 0; at + window <= frames; at += window) {
        const std::vector<float> first = channelOf(interleaved.subspan(at * channels, window * channels), channels, 0);
        if (toneAmplitude(first, rate, frequency) >= minAmplitude) {
            return at;
        }
    }
    return frames;
}

std::vector<float> lastFrames(std::span<const float> interleaved, std::uint32_t channels, std::size_t frames)
{
    const std::size_t count = std::min(interleaved.size(), frames * channels);
    return {interleaved.end() - static_cast<std::ptrdiff_t>(count), interleaved.end()};
}

namespace {
// Whether every 50 ms window from `from` on carries the sine; `alone`: and nothing else (its
// zero crossings give its frequency).
bool heldThroughout(std::span<const float> stereo, double rate, double frequency, std::size_t from,
                    std::size_t frames, double minAmplitude, bool alone)
{
    const auto window = static_cast<std::size_t>(rate / 20);
    for (std::size_t at = from; at + window <= from + frames; at += window) {
        const std::vector<float> left = channelOf(stereo.subspan(2 * at, 2 * window), 2, 0);
        // An amplitude equal to the minimum fails here, whereas toneOnsetFrame accepts it.
        if (toneAmplitude(left, rate, frequency) <= minAmplitude
            || (alone && std::abs(zeroCrossingFrequency(left, rate) - frequency) >= 25.0)) {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> heldFrom(std::span<const float> stereo, double rate, double frequency, std::size_t from,
                                    double minAmplitude, bool alone)
{
    const auto hold = static_cast<std::size_t>(rate / 2);
    const auto step = static_cast<std::size_t>(rate / 100);
    // Each candidate start needs a full half second after it, which also keeps the windows inside
    // the recording; the factor 2 turns stereo frames into samples. At 48000 that is 24000 frames,
    // checked as ten windows of 2400, with starts 480 frames apart.
    for (std::size_t at = from; 2 * (at + hold) <= stereo.size(); at += step) {
        if (heldThroughout(stereo, rate, frequency, at, hold, minAmplitude, alone)) {
            return at;
        }
    }
    return std::nullopt;
}
} // namespace

// The range must lie inside the recording, as it is not clipped. Frames left over after the last
// full 50 ms window are not judged, and a range shorter than one window passes.
bool toneThroughout(std::span<const float> stereo, double rate, double frequency, std::size_t from,
                    std::size_t frames, double minAmplitude)
{
    return heldThroughout(stereo, rate, frequency, from, frames, minAmplitude, true);
}

std::optional<std::size_t> toneResumesAt(std::span<const float> stereo, double rate, double frequency,
                                         std::size_t from, double minAmplitude)
{
    return heldFrom(stereo, rate, frequency, from, minAmplitude, true);
}

// The frequency check is left out because the zero crossings of a mix do not give the frequency of
// one of its parts.
std::optional<std::size_t> partResumesAt(std::span<const float> stereo, double rate, double frequency,
                                         std::size_t from, double minAmplitude)
{
    return heldFrom(stereo, rate, frequency, from, minAmplitude, false);
}

} // namespace quavermint::test
