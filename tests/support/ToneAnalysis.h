#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quavermint::test {

// Checks on recorded audio: what a tone player's signal should look like after capture.
// `interleaved` holds frames of `channels` samples; `channel` picks one of them.

// One channel of interleaved audio.
std::vector<float> channelOf(std::span<const float> interleaved, std::uint32_t channels, std::uint32_t channel);

// Root mean square of the samples.
double rms(std::span<const float> samples);

// The amplitude of the sine at `frequency` in the samples (Goertzel over the whole span): about A
// for A·sin(2πft), about 0 for other frequencies.
double toneAmplitude(std::span<const float> samples, double rate, double frequency);

// The frequency from the rate of upward zero crossings (0 when there are fewer than two).
double zeroCrossingFrequency(std::span<const float> samples, double rate);

// The largest jump between two neighbouring samples, relative to what a sine of `frequency` and
// `amplitude` may do between two samples (1.0 for a perfect sine; a gap or a splice shows as > 1).
double worstStep(std::span<const float> samples, double rate, double frequency, double amplitude);

// Places where the samples jump more than a sine of `frequency` and `amplitude` may between two
// samples (with 30 % to spare): gaps and splices. A cluster within 10 ms counts once.
std::size_t discontinuities(std::span<const float> samples, double rate, double frequency, double amplitude);

// The first frame of the first 10 ms window whose first channel carries the sine at `frequency` with
// at least `minAmplitude`; the frame count when none does. A real sound server starts a new
// recording after a latency of its own: the checks start from here.
std::size_t toneOnsetFrame(std::span<const float> interleaved, std::uint32_t channels, double rate, double frequency,
                           double minAmplitude);

// Whether every 50 ms window of the first channel of a stereo recording holds the sine at
// `frequency` (amplitude above `minAmplitude`, within 25 Hz), for `frames` frames from `from`.
bool toneThroughout(std::span<const float> stereo, double rate, double frequency, std::size_t from,
                    std::size_t frames, double minAmplitude);

// The first frame at or after `from` (in steps of 10 ms) from which the tone holds for half a
// second, if any: where a recording carries the tone again after an interruption.
std::optional<std::size_t> toneResumesAt(std::span<const float> stereo, double rate, double frequency,
                                         std::size_t from, double minAmplitude);

// As toneResumesAt, for a sine that plays among others (a system mix of several programs): each
// 50 ms window must carry `frequency` with `minAmplitude`, whatever else it carries.
std::optional<std::size_t> partResumesAt(std::span<const float> stereo, double rate, double frequency,
                                         std::size_t from, double minAmplitude);

// The last `frames` frames of interleaved audio (all of it when shorter).
std::vector<float> lastFrames(std::span<const float> interleaved, std::uint32_t channels, std::size_t frames);

} // namespace quavermint::test
