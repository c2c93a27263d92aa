#pragma once

// Converts interleaved float audio from the device's rate to the rate the host publishes, streaming
// (state carries over between calls). Equal rates pass through untouched.
//
// One thread (the IO thread). Construction allocates; process() allocates only when `out` must grow.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quavermint::driverhost {

class RateConverter final {
public:
    // Throws std::runtime_error when the converter cannot be made.
    RateConverter(double inputRate, double outputRate, std::uint32_t channels);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    double inputRate() const { return fromRate; }

    // Converts `in` (whole frames) and replaces `out` with what came out (whole frames; a little less
    // or more than the exact ratio while the converter fills and drains its filter).
    void process(std::span<const float> in, std::vector<float>& out);

private:
    struct Soxr;
    double fromRate;
    double toRate;
    std::uint32_t channels;
    std::unique_ptr<Soxr> soxr; // null when the rates are equal
};

} // namespace quavermint::driverhost
