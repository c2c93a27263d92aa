/*
 * Adds up a device's latency terms in frames and converts the sum to 100-ns units through the
 * nominal rate. Both public methods read the same terms through readTerms; they differ in logging
 * and in the upper limit. A missing frame term merely shortens the result, whereas a missing rate
 * makes it 0, since frames then cannot become time.
 */
#include "platform/capture/AudioTimeAlignment.h"

#include "core/log/Log.h"

#include <algorithm>

namespace quavermint {

namespace {

struct LatencyTerms {
    std::uint32_t buffer = 0;
    std::uint32_t device = 0;
    std::uint32_t safety = 0;
    std::uint32_t stream = 0;
    double rate = 0.0;
    bool rateRead = false;

    // Widening the first operand makes the whole sum 64-bit, so four large 32-bit terms cannot
    // wrap.
    std::uint64_t frames() const { return std::uint64_t{buffer} + device + safety + stream; }
};

// Every read uses element 0 of the scope; one that fails leaves its term at 0.
LatencyTerms readTerms(const hal::ISoundServer& server, hal::ObjectId device, bool input)
{
    LatencyTerms terms;
    const auto scoped = [input](hal::Selector selector) { return hal::scopedAddress(selector, input); };
    server.getUInt32(device, scoped(hal::Selector::bufferFrameSize), terms.buffer);
    server.getUInt32(device, scoped(hal::Selector::latency), terms.device);
    server.getUInt32(device, scoped(hal::Selector::safetyOffset), terms.safety);
    hal::ObjectList streams;
    // Only the first stream counts; a device without streams in this scope keeps the term at 0.
    if (server.getObjectList(device, scoped(hal::Selector::streams), streams) == hal::Status::ok && !streams.empty()) {
        server.getUInt32(streams.front(), hal::globalAddress(hal::Selector::latency), terms.stream);
    }
    terms.rateRead =
        server.getFloat64(device, hal::globalAddress(hal::Selector::nominalSampleRate), terms.rate) == hal::Status::ok;
    return terms;
}

constexpr double k100nsPerSecond = 10'000'000.0;

} // namespace

double AudioTimeAlignment::deviceLatency100ns(const hal::ISoundServer& server, hal::ObjectId device, bool input)
{
    if (device == hal::kNoObject) {
        return 0.0;
    }
    const LatencyTerms terms = readTerms(server, device, input);
    // Written as !(rate > 0.0) so that a NaN rate is refused along with zero and negative ones.
    if (!terms.rateRead || !(terms.rate > 0.0)) {
        QM_LOG_WARN("Latency: device {} reports no sample rate; cannot convert frames to time", device);
        return 0.0;
    }
    // 568 frames at 48000 Hz give about 118333 units, which is 11.83 ms.
    const double latency = static_cast<double>(terms.frames()) / terms.rate * k100nsPerSecond;
    // Logs the value before the clamp, so the line can show more than the 500 ms returned at most.
    // One millisecond is 10000 units.
    QM_LOG_INFO("Latency ({}): buffer={} device={} safety={} stream={} @ {}Hz -> {:.2f}ms", input ? "input" : "output",
                terms.buffer, terms.device, terms.safety, terms.stream, terms.rate, latency / 10000.0);
    return std::clamp(latency, 0.0, kMaxLatency100ns);
}

double AudioTimeAlignment::deviceLatency100nsQuiet(const hal::ISoundServer& server, hal::ObjectId device, bool input)
{
    if (device == hal::kNoObject) {
        return 0.0;
    }
    const LatencyTerms terms = readTerms(server, device, input);
    if (!terms.rateRead || !(terms.rate > 0.0)) {
        return 0.0;
    }
    // Unclamped: a caller that needs the half-second limit has to apply it.
    return static_cast<double>(terms.frames()) / terms.rate * k100nsPerSecond;
}

} // namespace quavermint
