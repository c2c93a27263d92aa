#pragma once

// Takes made of generated signals with a known tempo or key, for the take analyser's tests and
// benchmark.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace quavermint::test {

// A deterministic white-noise source in -1 ... 1.
class NoiseSource {
public:
    explicit NoiseSource(std::uint32_t seed) : state(seed) {}
    float next()
    {
        state = state * 1664525U + 1013904223U;
        return static_cast<float>(static_cast<double>(state) / 2147483648.0 - 1.0);
    }

private:
    std::uint32_t state;
};

// Clicks of decaying noise (a 30 ms burst) on every beat.
inline std::vector<float> clickTrack(double bpm, double rate, double seconds)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    NoiseSource noise(7);
    const double period = 60.0 / bpm * rate;
    const auto clickLength = static_cast<std::size_t>(0.03 * rate);
    for (double start = 0.0; start < static_cast<double>(out.size()); start += period) {
        const auto first = static_cast<std::size_t>(std::llround(start));
        for (std::size_t i = 0; i < clickLength && first + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            out[first + i] = static_cast<float>(0.8 * std::exp(-t / 0.006) * noise.next());
        }
    }
    return out;
}

// MIDI note number to frequency, A4 = 69 = 440 Hz.
inline double noteFrequency(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Chords of notes with three harmonics, each struck and decaying over its `chordSeconds`, repeated
// until `seconds` are filled.
inline std::vector<float> progression(const std::vector<std::vector<int>>& chords, double rate, double seconds,
                                      double chordSeconds = 1.0)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    const auto chordLength = static_cast<std::size_t>(chordSeconds * rate);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t chord = (i / chordLength) % chords.size();
        const double t = static_cast<double>(i % chordLength) / rate;
        const double envelope = std::min(1.0, t / 0.01) * std::exp(-t / 0.8);
        double v = 0.0;
        for (int note : chords[chord]) {
            const double f = noteFrequency(note);
            const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(i) / rate;
            v += std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.25 * std::sin(3.0 * phase);
        }
        out[i] = static_cast<float>(0.15 * envelope * v);
    }
    return out;
}

inline std::vector<float> whiteNoise(double rate, double seconds, std::uint32_t seed = 11)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    NoiseSource noise(seed);
    for (float& s : out) {
        s = 0.5f * noise.next();
    }
    return out;
}

// A steady sine of `hz` at 0.25 with the stretches in `gaps` (start and length in seconds) silent,
// as a dropout of the capture or a host's interruption leaves it.
inline std::vector<float> toneWithGaps(double hz, double rate, double seconds,
                                       const std::vector<std::pair<double, double>>& gaps)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    for (const auto& [start, length] : gaps) {
        const auto first = static_cast<std::size_t>(start * rate);
        const auto last = std::min(out.size(), static_cast<std::size_t>((start + length) * rate));
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(std::min(first, last)),
                  out.begin() + static_cast<std::ptrdiff_t>(last), 0.0f);
    }
    return out;
}

// Clicks like clickTrack's at the given times (seconds) in a take of `seconds`, silent otherwise.
inline std::vector<float> clicksAt(const std::vector<double>& times, double rate, double seconds)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    NoiseSource noise(7);
    const auto clickLength = static_cast<std::size_t>(0.03 * rate);
    for (const double time : times) {
        const auto first = static_cast<std::size_t>(time * rate);
        for (std::size_t i = 0; i < clickLength && first + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            out[first + i] = static_cast<float>(0.8 * std::exp(-t / 0.006) * noise.next());
        }
    }
    return out;
}

} // namespace quavermint::test
