/*
 * Settles the capture rate by preference: a non-zero request unchanged, then the default output's
 * rate, then the fallback.
 */
#include "service/engine/CaptureRate.h"

#include "core/log/Log.h"

namespace quavermint {

std::uint32_t resolveCaptureRate(std::uint32_t requested, const DefaultOutputRateQuery& defaultOutputRate)
{
    if (requested != 0) {
        return requested;
    }
    // An empty query counts as an unknown rate, because calling an empty std::function throws.
    const std::uint32_t rate = defaultOutputRate ? defaultOutputRate() : 0;
    if (rate != 0) {
        QM_LOG_INFO("CaptureEngine: Auto-rate resolved to {} Hz from default output device", rate);
        return rate;
    }
    QM_LOG_WARN("CaptureEngine: Auto-rate query unavailable; falling back to {} Hz", kFallbackCaptureRate);
    return kFallbackCaptureRate;
}

} // namespace quavermint
