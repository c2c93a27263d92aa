#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace quavermint::hal::sim {

// What a simulated process plays or a simulated input device hears: a value per channel (0-based,
// the source's own channels) at a time in seconds since the world began. Pure functions of time,
// so every tap that hears a source hears the same samples, cycle after cycle, without gaps.
class Signal final {
public:
    using Generator = std::function<float(std::uint32_t channel, double seconds)>;

    Signal() = default; // silence
    static Signal silence() { return Signal(); }
    // amplitude x sin(2 pi f t) on every channel.
    static Signal sine(double frequency, float amplitude);
    static Signal constant(float value);
    // A different constant per channel (a channel past the list is silent): lets a test see
    // exactly which source channel landed where.
    static Signal perChannel(std::vector<float> values);
    static Signal custom(Generator generator);

    float value(std::uint32_t channel, double seconds) const { return generator_ ? generator_(channel, seconds) : 0.0f; }
    bool isSilent() const { return !generator_; }

private:
    explicit Signal(Generator generator) : generator_(std::move(generator)) {}
    Generator generator_;
};

} // namespace quavermint::hal::sim
