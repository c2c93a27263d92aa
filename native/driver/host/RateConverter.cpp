/*
 * Resamples interleaved float audio through one soxr stream that lives as long as the converter,
 * or copies it when both rates are equal and no stream was made.
 */
#include "driver/host/RateConverter.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quavermint::driverhost {

struct RateConverter::Soxr {
    soxr_t handle = nullptr;
    ~Soxr() { soxr_delete(handle); }
};

RateConverter::RateConverter(double inputRate, double outputRate, std::uint32_t channels_)
    : fromRate(inputRate), toRate(outputRate), channels(channels_) {
    // Negated comparisons, so that a NaN rate is refused too.
    if (!(inputRate > 0) || !(outputRate > 0) || channels == 0) {
        throw std::runtime_error("RateConverter: bad rates or channels");
    }
    if (inputRate == outputRate) {
        return;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr = std::make_unique<Soxr>();
    soxr->handle = soxr_create(inputRate, outputRate, channels, &error, &io, &quality, nullptr);
    if (error != nullptr) {
        throw std::runtime_error(std::string("RateConverter: ") + error);
    }
}

// Defined here, where Soxr is a complete type, because unique_ptr needs that to delete it.
RateConverter::~RateConverter() = default;

void RateConverter::process(std::span<const float> in, std::vector<float>& out) {
    const std::size_t frames = in.size() / channels;
    if (!soxr) {
        out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frames * channels));
        return;
    }
    // Room for the exact ratio rounded up, plus 64 frames for output the filter held back from
    // earlier calls: 441 frames from 44100 to 48000 make 480, so 544 are offered.
    const std::size_t room = static_cast<std::size_t>(std::ceil(double(frames) * toRate / fromRate)) + 64;
    out.resize(room * channels);
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_process(soxr->handle, in.data(), frames, &used, out.data(), room, &made);
    out.resize(made * channels);
}

} // namespace quavermint::driverhost
