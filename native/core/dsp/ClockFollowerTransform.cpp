/*
 * Resamples a stream by a ratio very close to 1 so that its output, counted in frames at the
 * nominal rate, keeps pace with the input's timestamps and the reference clock. A push appends to
 * history, compares the read position with where the timestamps say it should be, and either
 * re-anchors or nudges the ratio; interpolate then produces frames until the look-ahead runs out.
 * Input positions count from the last reset, and historyStart is the position of the first frame
 * still held. The mutex guards this state and is released before next is called.
 */
#include "core/dsp/ClockFollowerTransform.h"

#include "core/log/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace quavermint {

namespace {

constexpr double kOmega = 2.9845130209103035; // 0.95 pi: cut-off just below Nyquist
constexpr double kKaiserBeta = 8.0;
constexpr int kHalfWidth = 16;       // the window spans +-16 taps
constexpr int kCentreTap = 15;       // tap k reads input frame floor(pos) - 15 + k
constexpr int kLookAhead = 16;       // frames needed after the read position
constexpr double kUnitsPerSecondAsDouble = 1e7;
constexpr double kMaxDeviation = 0.001;
constexpr double kSmoothing = 0.03;
constexpr double kJumpMs = 20.0;
constexpr double kFadeMs = 2.0;

// Modified Bessel function of the first kind, order 0, as a 30-term power series.
double besselI0(double z)
{
    double sum = 1.0;
    double term = 1.0;
    const double half = z / 2.0;
    for (int n = 1; n < 30; ++n) {
        term *= (half / n) * (half / n);
        sum += term;
    }
    return sum;
}

// Makes one row of taps per phase plus a last one for fraction 1, which interpolate needs to blend
// upwards from the row before it.
std::vector<float> buildSincTable()
{
    using Follower = ClockFollowerTransform;
    std::vector<float> table((Follower::kPhases + 1) * Follower::kTaps);
    const double i0Beta = besselI0(kKaiserBeta);
    for (int p = 0; p <= Follower::kPhases; ++p) {
        double products[Follower::kTaps];
        double sum = 0.0;
        for (int k = 0; k < Follower::kTaps; ++k) {
            // The distance from the read position to the tap, in frames. At phase 0 tap 15 has x =
            // 0, where the sinc is set to 1 to avoid dividing 0 by 0; in the last row tap 0 has x
            // = -16 and the window is 0.
            const double x = (k - kCentreTap) - static_cast<double>(p) / Follower::kPhases;
            const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(x * kOmega) / (x * kOmega);
            const double t = x / kHalfWidth;
            const double window =
                std::fabs(t) >= 1.0 ? 0.0 : besselI0(kKaiserBeta * std::sqrt(1.0 - t * t)) / i0Beta;
            products[k] = sinc * window;
            sum += products[k];
        }
        for (int k = 0; k < Follower::kTaps; ++k) {
            // Normalised so that every phase has unity gain at DC.
            table[p * Follower::kTaps + k] = static_cast<float>(products[k] / sum);
        }
    }
    return table;
}

} // namespace

const std::vector<float>& ClockFollowerTransform::sincTable()
{
    static const std::vector<float> table = buildSincTable(); // built once per process
    return table;
}

ClockFollowerTransform::ClockFollowerTransform(std::shared_ptr<IMediaSink> next, const AudioDescription& format)
    : next(std::move(next)), table(sincTable()), format(format)
{
}

void ClockFollowerTransform::setInputOffset(std::int64_t offset)
{
    std::lock_guard lock(mutex);
    inputOffset = offset;
}

void ClockFollowerTransform::setReferenceClock(std::function<long long()> clock)
{
    std::lock_guard lock(mutex);
    referenceClock = std::move(clock);
}

void ClockFollowerTransform::start()
{
    std::lock_guard lock(mutex);
    resetLocked();
}

bool ClockFollowerTransform::reconfigureInput(const MediaFormat& newFormat)
{
    {
        std::lock_guard lock(mutex);
        // History in the old layout cannot be read with a new channel count, so both change under
        // one lock.
        format = newFormat.audio;
        resetLocked();
        QM_LOG_INFO("ClockFollower: input is now {}Hz {}ch; starting over", format.sampleRate, format.channels);
    }
    return next ? next->reconfigureInput(newFormat) : false;
}

double ClockFollowerTransform::driftPpm() const
{
    std::lock_guard lock(mutex);
    return (ratio - 1.0) * 1e6;
}

std::uint32_t ClockFollowerTransform::reanchorCount() const
{
    std::lock_guard lock(mutex);
    return reanchors;
}

// Forgets the learned integral too, which reanchorLocked keeps. The count of re-anchorings is left
// alone.
void ClockFollowerTransform::resetLocked()
{
    anchored = false;
    anchorTime = 0;
    framesOut = 0;
    history.clear();
    historyStart = 0;
    framesIn = 0;
    readPos = 0.0;
    smoothedError = 0.0;
    integral = 0.0;
    ratio = 1.0;
    fadeRemaining = 0;
}

void ClockFollowerTransform::push(int stream, const std::shared_ptr<MediaPacketSample>& packet)
{
    if (!packet || packet->data == nullptr || packet->size == 0) {
        return;
    }
    std::shared_ptr<MediaPacketSample> out;
    std::vector<float> block; // the output, owned by this call while next reads it
    {
        std::lock_guard lock(mutex);
        const std::uint32_t channels = format.channels;
        if (channels < 1 || format.sampleRate < 1 || format.blockAlign != channels * 4 || packet->timestamp < 1 ||
            packet->size < format.blockAlign) {
            return;
        }
        const double rate = format.sampleRate;
        const long long reference = referenceClock ? referenceClock() : 0;
        const std::int64_t firstFrame = framesIn;
        const auto frames = static_cast<std::int64_t>(packet->size / format.blockAlign);
        const std::size_t oldSize = history.size();
        history.resize(oldSize + static_cast<std::size_t>(frames) * channels);
        std::memcpy(history.data() + oldSize, packet->data, static_cast<std::size_t>(frames) * format.blockAlign);
        framesIn += frames;

        if (!anchored) {
            reanchorLocked(reference, packet->timestamp, firstFrame);
        } else {
            // How far the read position is ahead of the input frame whose own time matches the
            // next output frame.
            const double outputTime = anchorTime + framesOut * kUnitsPerSecondAsDouble / rate;
            // Say a first packet of 480 frames at 48000 Hz gave 464 output frames, so readPos is
            // 464. If the second is stamped exactly 10 ms later and the reference is unchanged,
            // the next output frame lies 16 frames before that packet's first frame, at 480 - 16 =
            // 464, and the error is 0. With a later stamp the error is positive and reading slows
            // down.
            const double error =
                readPos - (firstFrame + (outputTime - reference - packet->timestamp) * rate / kUnitsPerSecondAsDouble);
            // 20 ms is 960 frames at 48000 Hz. Steering changes the pace by at most 0.001, or 48
            // frames a second, and would need 20 seconds to make that up.
            if (std::fabs(error) > kJumpMs * rate / 1000.0) {
                ++reanchors;
                QM_LOG_WARN("ClockFollower: stream {} jumped {:.1f}ms against its own clock; re-anchoring (#{})",
                            stream, error * 1000.0 / rate, reanchors);
                reanchorLocked(reference, packet->timestamp, firstFrame);
            } else {
                steerLocked(error, frames);
            }
        }

        output.clear();
        const std::int64_t first = framesOut;
        const int fadeLength = std::max(1, static_cast<int>(std::floor(rate * kFadeMs / 1000.0)));
        // The last 16 frames wait for the next push: 480 new frames after an anchor give 464.
        while (static_cast<std::int64_t>(std::floor(readPos)) + kLookAhead < framesIn) {
            float gain = 1.0f;
            if (fadeRemaining > 0) {
                // At 48000 Hz the fade runs over 96 frames, with gains 0, 1/96 and so on to 95/96.
                gain = 1.0f - static_cast<float>(fadeRemaining) / static_cast<float>(fadeLength);
                --fadeRemaining;
            }
            for (std::uint32_t ch = 0; ch < channels; ++ch) {
                output.push_back(interpolate(ch, readPos) * gain);
            }
            readPos += ratio;
            ++framesOut;
        }

        // Frames before the read position are kept as far as the taps reach back. With readPos
        // 464, historyStart 0 and 480 frames held, 448 are dropped and 32 stay.
        const std::int64_t consumed = static_cast<std::int64_t>(std::floor(readPos)) - kLookAhead - historyStart;
        if (consumed > 0) {
            const std::int64_t held = static_cast<std::int64_t>(history.size() / channels);
            const std::int64_t drop = std::min(consumed, held);
            history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop * channels));
            historyStart += drop;
        }

        if (!output.empty()) {
            block = std::move(output);
            out = std::make_shared<MediaPacketSample>();
            // Computed from the frame count since the anchor, so rounding does not add up from
            // packet to packet. inputOffset shifts only this timestamp, not the steering.
            out->timestamp = inputOffset + anchorTime + std::llround(first * kUnitsPerSecondAsDouble / rate);
            out->data = reinterpret_cast<const std::uint8_t*>(block.data());
            out->size = block.size() * sizeof(float);
        }
    }
    if (out && next) {
        next->push(stream, out);
    }
    if (!block.empty()) {
        std::lock_guard lock(mutex);
        if (output.capacity() < block.capacity()) {
            output = std::move(block); // keep the storage for the next push
        }
    }
}

// Makes the first frame of the current packet the new zero of the output timeline. Frames before
// it are dropped, so the early taps find nothing, and the fade-in softens the break.
void ClockFollowerTransform::reanchorLocked(long long reference, std::int64_t timestamp, std::int64_t firstFrame)
{
    anchorTime = reference + timestamp;
    framesOut = 0;
    readPos = static_cast<double>(firstFrame);
    smoothedError = 0.0;
    ratio = 1.0 - integral; // the integral term stays
    fadeRemaining = static_cast<int>(std::floor(format.sampleRate * kFadeMs / 1000.0));
    if (historyStart < firstFrame) {
        const std::int64_t drop =
            std::min<std::int64_t>(firstFrame - historyStart, static_cast<std::int64_t>(history.size() / format.channels));
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop * format.channels));
        historyStart = firstFrame;
    }
    anchored = true;
}

// A positive error means reading is ahead and pulls the ratio down. A smoothed error of 4.8 frames
// at 48000 Hz gives a proportional part of 4.8 / 24000 = 0.0002; over a packet of 480 frames the
// integral grows by 0.01 * 0.0002 * 0.5 = 0.000001.
void ClockFollowerTransform::steerLocked(double error, std::int64_t frames)
{
    const double rate = format.sampleRate;
    smoothedError += (error - smoothedError) * kSmoothing;
    const double proportional = smoothedError / (0.5 * rate);
    // Clamped by itself, so a long error cannot pile up more correction than the ratio can apply.
    integral = std::clamp(integral + (frames / rate) * proportional * 0.5, -kMaxDeviation, kMaxDeviation);
    ratio = 1.0 - std::clamp(integral + proportional, -kMaxDeviation, kMaxDeviation);
}

float ClockFollowerTransform::interpolate(std::uint32_t channel, double position) const
{
    const double whole = std::floor(position);
    const double fraction = position - whole;
    // The row is the phase just below the fraction, at most kPhases - 1 so that the row above it
    // exists.
    const int row = std::min(kPhases - 1, static_cast<int>(fraction * kPhases));
    const auto blend = static_cast<float>(fraction * kPhases - row);
    const float* lower = table.data() + row * kTaps;
    const float* upper = lower + kTaps;
    const std::int64_t heldFrames = static_cast<std::int64_t>(history.size() / format.channels);
    // Position 464.3 with historyStart 448 starts at index 464 - 15 - 448 = 1. Taps that fall
    // outside the held frames add nothing to the sum, as if those frames were silent.
    const std::int64_t base = static_cast<std::int64_t>(whole) - kCentreTap - historyStart;
    float sum = 0.0f;
    for (int k = 0; k < kTaps; ++k) {
        const std::int64_t index = base + k;
        if (index < 0 || index >= heldFrames) {
            continue;
        }
        const float coefficient = lower[k] + (upper[k] - lower[k]) * blend;
        sum += coefficient * history[static_cast<std::size_t>(index) * format.channels + channel];
    }
    return sum;
}

} // namespace quavermint
