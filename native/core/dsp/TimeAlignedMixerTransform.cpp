/*
 * Lines up timestamped float audio from several inputs on one timeline and adds it into a single
 * stream of chunks for next. A push stamps or bridges its input's queue, appends whole frames,
 * anchors the timeline if needed, trims what lies behind the cursor and then drains in the same
 * call. Mixing therefore runs on whichever producer thread pushed last, and grace periods are
 * checked only during a push, as there is no timer. Queues, cursor and settings share one mutex,
 * and methods ending in Locked expect it to be held. Packets count only between start and stop;
 * before and after that they are dropped.
 */
#include "core/dsp/TimeAlignedMixerTransform.h"

#include "core/dsp/TimeUnits.h"
#include "core/log/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace quavermint {

namespace {

constexpr std::int64_t kMasterJump = 200'000;   // 20 ms
constexpr std::int64_t kBreakThreshold = 10'000; // 1 ms
constexpr std::int64_t kLongGap = 10'000'000;   // 1 s
// Marks a chunk length that no input has limited yet.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// The last check ties blockAlign to four bytes per channel, so 8 for stereo. The mixing and fade
// loops index floats by frame and channel while queues are cut by blockAlign, and both must agree.
// Together with blockAlign being at least 1 it also rules out zero channels, which would divide by
// zero in drainLocked.
bool usableFormat(const AudioDescription& format)
{
    if (format.bitsPerSample != 32 || format.sampleFormat != SampleFormat::Float) {
        QM_LOG_ERROR("TimeAlignedMixerTransform requires 32-bit float, got {}bit fmt={}", format.bitsPerSample,
                     static_cast<std::uint32_t>(format.sampleFormat));
        return false;
    }
    if (format.blockAlign < 1 || format.sampleRate < 1) {
        QM_LOG_ERROR("TimeAlignedMixerTransform: invalid format blockAlign={} sampleRate={}", format.blockAlign,
                     format.sampleRate);
        return false;
    }
    if (format.blockAlign != format.channels * 4) {
        QM_LOG_ERROR("TimeAlignedMixerTransform: invalid format blockAlign={} sampleRate={}", format.blockAlign,
                     format.sampleRate);
        return false;
    }
    return true;
}

// The offset is in bytes and must fall on a float boundary; callers pass whole-frame positions.
float* floatsOf(std::vector<std::uint8_t>& bytes, std::size_t offset = 0)
{
    return reinterpret_cast<float*>(bytes.data() + offset);
}

} // namespace

TimeAlignedMixerTransform::TimeAlignedMixerTransform(std::shared_ptr<IMediaSink> next, const std::vector<int>& inputIds,
                                                     const AudioDescription& format, SteadyNow now)
    : next(std::move(next)), format(format), formatUsable(usableFormat(format)), now(std::move(now))
{
    for (int id : inputIds) {
        inputs.emplace(id, InputState{});
    }
    if (format.sampleRate >= 1) {
        // One frame's duration rounded up, but at least 100 units: 209 at 48 kHz, where a frame
        // lasts 208.33. Differences up to this size count as aligned, so rounding of timestamps
        // does not cause trims.
        frameTolerance = std::max<std::int64_t>(100, (kUnitsPerSecond + format.sampleRate - 1) / format.sampleRate);
    }
    QM_LOG_INFO("Mixer: {} input(s), {}Hz {}ch float32", inputs.size(), format.sampleRate, format.channels);
}

void TimeAlignedMixerTransform::setInputGain(int input, float gain)
{
    std::lock_guard lock(mutex);
    auto it = inputs.find(input);
    if (it == inputs.end()) {
        return;
    }
    gain = std::clamp(gain, 0.0f, 4.0f);
    it->second.targetGain = gain;
    // No audio has been mixed before the anchor, so there is nothing to ramp from; without this
    // the first chunk would glide from the old gain.
    if (!anchored) {
        it->second.currentGain = gain;
    }
}

// The master is exempt from fades, break bridging and the reserve held back in drainLocked,
// because its sample count carries the timeline.
void TimeAlignedMixerTransform::setMasterInput(int input)
{
    std::lock_guard lock(mutex);
    master = input;
}

void TimeAlignedMixerTransform::setCrossfadeMs(double ms)
{
    std::lock_guard lock(mutex);
    // A positive length gives at least one frame, since 0 means crossfades are off. At 48 kHz, 10
    // ms becomes 480 frames.
    crossfadeFrames = ms > 0 ? std::max(1, static_cast<int>(std::lround(format.sampleRate * ms / 1000.0))) : 0;
}

void TimeAlignedMixerTransform::setSilenceAfterMs(std::int64_t ms)
{
    std::lock_guard lock(mutex);
    silenceAfterMs = ms;
}

// Serves two waits: how long packets from other inputs hold off anchoring while the master is
// absent, and how long drainLocked waits for an input that has not delivered since start.
void TimeAlignedMixerTransform::setFirstBufferWaitMs(std::int64_t ms)
{
    std::lock_guard lock(mutex);
    firstBufferWaitMs = ms;
}

void TimeAlignedMixerTransform::setResumedCallback(ResumedCallback callback)
{
    std::lock_guard lock(mutex);
    resumedCallback = std::move(callback);
}

void TimeAlignedMixerTransform::setErrorCallback(ErrorCallback callback)
{
    std::lock_guard lock(mutex);
    errorCallback = std::move(callback);
}

// Returns the gain asked for, which the mix may not have reached until the next chunk ends.
float TimeAlignedMixerTransform::inputGain(int input) const
{
    std::lock_guard lock(mutex);
    auto it = inputs.find(input);
    return it == inputs.end() ? 0.0f : it->second.targetGain;
}

// The flag stays set until the next start, so an input that has resumed is still listed.
std::vector<int> TimeAlignedMixerTransform::silentInputs() const
{
    std::lock_guard lock(mutex);
    std::vector<int> ids;
    for (const auto& [id, in] : inputs) {
        if (in.wentSilent) {
            ids.push_back(id);
        }
    }
    return ids;
}

double TimeAlignedMixerTransform::maxLatenessMs() const
{
    std::lock_guard lock(mutex);
    double worst = 0.0;
    for (const auto& [id, in] : inputs) {
        worst = std::max(worst, in.worstLateness);
    }
    // Lateness is kept in 100-ns units, 10000 to the millisecond.
    return worst / 10000.0;
}

// Clears timing and queues but keeps gains, master and the configured waits.
void TimeAlignedMixerTransform::start()
{
    std::lock_guard lock(mutex);
    const Clock::time_point startTime = nowLocked();
    for (auto& [id, in] : inputs) {
        in.queue.clear();
        in.headTime = 0;
        in.headRemainder = 0;
        in.stamped = false;
        in.received = false;
        in.queueWarned = false;
        // Counts the first-buffer grace from start for an input that has not pushed yet.
        in.lastPush = startTime;
        in.silent = false;
        in.wentSilent = false;
        in.worstLateness = 0.0;
    }
    firstPushTime.reset();
    cursorTime = 0;
    cursorRemainder = 0;
    masterOffsetValue.store(0, std::memory_order_relaxed);
    anchored = false;
    started = true;
}

void TimeAlignedMixerTransform::stop()
{
    {
        std::lock_guard lock(mutex);
        if (!started) {
            return;
        }
        // Forwarding happens under this mutex and push checks the flag first, so once it is
        // cleared no chunk reaches next unless start runs again.
        started = false;
        for (auto& [id, in] : inputs) {
            in.queue.clear();
        }
    }
    if (next) {
        next->stop();
    }
}

void TimeAlignedMixerTransform::push(int id, const std::shared_ptr<MediaPacketSample>& packet)
{
    if (!packet || packet->data == nullptr || packet->size == 0) {
        return;
    }
    std::vector<int> resumed;
    ResumedCallback callback;
    {
        std::unique_lock lock(mutex);
        if (!started) {
            return;
        }
        auto it = inputs.find(id);
        if (it == inputs.end()) {
            lock.unlock();
            QM_LOG_WARN("Mixer: dropping packet from undeclared stream {}", id);
            return;
        }
        const std::int64_t timestamp = packet->timestamp;
        if (timestamp < 1) {
            lock.unlock();
            QM_LOG_WARN("Mixer: input {} pushed an unstamped packet; dropping it (sources must set "
                        "MediaPacketSample::timestamp)",
                        id);
            return;
        }
        // Must come before the frame rounding below, which divides by blockAlign.
        if (!formatUsable) {
            return;
        }
        InputState& in = it->second;
        const Clock::time_point pushTime = nowLocked();
        // Rounds down to whole frames, dropping trailing bytes, so that queue sizes stay multiples
        // of blockAlign.
        const std::size_t size = packet->size / format.blockAlign * format.blockAlign;

        // Restamp an empty queue: the master's time is counted, the others follow their stamps.
        if (in.queue.empty()) {
            if (id == master && in.stamped) {
                const std::int64_t offset = masterOffsetValue.load(std::memory_order_relaxed);
                // How far the counted time is ahead of the packet's own stamp once the published
                // offset is allowed for.
                const std::int64_t g = in.headTime - (timestamp + offset);
                if (std::llabs(g) >= kMasterJump) {
                    QM_LOG_WARN("Mixer: master input {} jumped {:.1f}ms; re-stamping it", id, g / 10000.0);
                    masterOffsetValue.store(0, std::memory_order_relaxed);
                    in.headTime = timestamp;
                    in.headRemainder = 0;
                    in.stamped = true;
                } else {
                    // Moves the offset by a thirty-second of the difference to smooth out
                    // timestamp jitter. With an offset of 0 and a count 3200 units ahead, it
                    // becomes 100. headTime is left alone, so the count continues unbroken.
                    masterOffsetValue.store(offset + g / 32, std::memory_order_relaxed);
                }
            } else {
                in.headTime = timestamp;
                in.headRemainder = 0;
                in.stamped = true;
            }
        }

        // Bridge breaks of a non-master input with a fade out, zeros or a skip, and a fade in.
        std::size_t skip = 0;
        // Without crossfades, or for the master, new data simply follows what is queued whatever
        // its stamp says; the stamp is looked at again once the queue has run empty.
        if (crossfades(id)) {
            if (!in.queue.empty()) {
                // Positive when the packet starts after the end of the queued audio, negative when
                // it overlaps it.
                const std::int64_t u = timestamp - (in.headTime + durationOf(in.queue.size()));
                if (std::llabs(u) > kBreakThreshold) {
                    QM_LOG_INFO("Mixer: input {} broke by {:.1f}ms; fading across it", id, u / 10000.0);
                    // Fades what is still queued; the reserve kept by drainLocked is there so that
                    // a break finds audio to fade.
                    fadeOut(in.queue);
                    // Fills a gap shorter than a second with zeros so later frames keep their
                    // place: 5 ms at 48 kHz adds 240 frames.
                    if (u >= 1 && u < kLongGap) {
                        in.queue.resize(in.queue.size() + static_cast<std::size_t>(bytesFor(u)), 0);
                    } else if (u < 0) {
                        // The packet's first frames cover time already queued, so they are left
                        // out: an overlap of 3 ms at 48 kHz skips 144 frames. A packet lying
                        // wholly inside the overlap adds nothing, and the fade in waits for the
                        // next one.
                        skip = std::min(static_cast<std::size_t>(bytesFor(-u)), size);
                    } else {
                        // A gap of a second or more is not filled; the queue restarts at the
                        // packet's stamp.
                        in.queue.clear();
                        in.headTime = timestamp;
                        in.headRemainder = 0;
                    }
                    in.needsFadeIn = true;
                }
            }
            if (in.needsFadeIn) {
                in.fadeRemaining = crossfadeFrames;
                in.needsFadeIn = false;
            }
        }

        // Taken after any zeros were added, so the fade in starts at the new audio and not in the
        // padding.
        const std::size_t appendAt = in.queue.size();
        in.queue.insert(in.queue.end(), packet->data + skip, packet->data + size);
        if (crossfades(id) && in.fadeRemaining > 0) {
            fadeIn(in, appendAt);
        }

        in.lastPush = pushTime;
        const bool hadReceived = in.received;
        in.received = true;
        if (in.silent) {
            in.silent = false;
            resumed.push_back(id);
        }

        // Anchor the timeline on the master's first packet (or any input's without a master); a
        // non-master input anchors it only after waiting firstBufferWaitMs for the master.
        if (!firstPushTime) {
            firstPushTime = pushTime;
        }
        const bool waitForMaster = master >= 0 && id != master && !anchored &&
                                   pushTime - *firstPushTime < std::chrono::milliseconds(firstBufferWaitMs);
        if (!anchored && !waitForMaster) {
            // Audio that other inputs queued while waiting may start before this time;
            // alignToCursorLocked trims it.
            cursorTime = timestamp;
            cursorRemainder = 0;
            anchored = true;
            QM_LOG_INFO("Mixer: timeline anchored at {} (stream {})", cursorTime, id);
        } else if (anchored && !hadReceived && timestamp < cursorTime - frameTolerance) {
            QM_LOG_INFO("Mixer: input {} began {:.1f}ms before the anchor; trimming to it", id,
                        (cursorTime - timestamp) / 10000.0);
        }

        // Has no effect before anchoring, since the cursor is then 0 and accepted stamps are at
        // least 1.
        alignToCursorLocked(id, in);
        drainLocked();
        // Copied under the mutex so it can be called after release, letting the callback use the
        // mixer without deadlock.
        callback = resumedCallback;
    }
    if (callback) {
        for (int resumedId : resumed) {
            callback(resumedId, false);
        }
    }
}

// Drops queued frames whose time the cursor has already passed. Nothing is done for a head within
// frameTolerance, or for one ahead of the cursor, which drainLocked handles.
void TimeAlignedMixerTransform::alignToCursorLocked(int id, InputState& in)
{
    if (!in.stamped || in.queue.empty()) {
        return;
    }
    const std::int64_t lateness = cursorTime - in.headTime;
    if (lateness <= frameTolerance) {
        return;
    }
    const auto trim = static_cast<std::size_t>(bytesFor(lateness));
    if (trim == 0) {
        return;
    }
    in.worstLateness = std::max(in.worstLateness, static_cast<double>(lateness));
    if (trim < in.queue.size()) {
        QM_LOG_INFO("Mixer: input {} was {:.1f}ms behind; trimmed {} bytes to realign", id, lateness / 10000.0, trim);
        in.queue.erase(in.queue.begin(), in.queue.begin() + static_cast<std::ptrdiff_t>(trim));
        // The head time moves by exactly the frames removed, so the remaining audio keeps its
        // place on the timeline.
        advance(in.headTime, in.headRemainder, trim);
        if (crossfades(id)) {
            // The cut lands mid-signal, so the remaining audio is faded in from its new first
            // frame.
            in.fadeRemaining = crossfadeFrames;
            fadeIn(in, 0);
        }
    } else {
        QM_LOG_INFO("Mixer: input {} was {:.1f}ms behind; discarded its whole buffer to realign", id,
                    lateness / 10000.0);
        advance(in.headTime, in.headRemainder, in.queue.size());
        in.queue.clear();
        in.needsFadeIn = true;
    }
}

// Emits chunks until an input has to be waited for or no audio is left. Each pass first finds the
// longest stretch that every input can supply, then mixes that many bytes and moves the cursor on.
void TimeAlignedMixerTransform::drainLocked()
{
    if (!next || !anchored || !formatUsable || format.bitsPerSample < 8 || format.blockAlign < 1 || inputs.empty()) {
        return;
    }
    const std::size_t blockAlign = format.blockAlign;
    // 480 frames at 48 kHz. Below 100 Hz this comes to 0, which is taken below as no cap.
    const std::size_t chunkCap = blockAlign * static_cast<std::size_t>(std::floor(format.sampleRate * 0.01));
    for (;;) {
        std::size_t limit = kUnlimited;
        bool have = false;
        for (auto& [id, in] : inputs) {
            alignToCursorLocked(id, in);
            if (in.stamped && in.headTime > cursorTime + frameTolerance) {
                // It starts later: mix the others up to its first frame.
                const auto later = static_cast<std::size_t>(bytesFor(in.headTime - cursorTime));
                if (later != 0) {
                    limit = std::min(limit, later);
                }
                continue;
            }
            // Holds back one fade length of a live non-master input, so a break or a silence still
            // has audio to fade out. A silent input gives up its reserve and can drain fully.
            const std::size_t reserve =
                (crossfades(id) && !in.silent) ? static_cast<std::size_t>(crossfadeFrames) * blockAlign : 0;
            if (in.queue.size() > reserve) {
                if (durationOf(in.queue.size()) > kUnitsPerSecond && !in.queueWarned) {
                    in.queueWarned = true;
                    QM_LOG_WARN("Mixer: input {} has {:.0f}ms queued and is not draining", id,
                                durationOf(in.queue.size()) / 10000.0);
                }
                limit = std::min(limit, in.queue.size() - reserve);
                have = true;
                continue;
            }
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(nowLocked() - in.lastPush).count();
            const std::int64_t grace = in.received ? silenceAfterMs : firstBufferWaitMs;
            // Stops the whole mix, not just this input; the next push from any input checks again.
            if (waited < grace) {
                return; // the mix waits for this input
            }
            // Runs once per silence, so the leftover queue is faded only once. Its frames still go
            // into the mix and limit the chunk until they are used up.
            if (!in.silent) {
                in.silent = true;
                in.wentSilent = true;
                QM_LOG_WARN("Mixer: input {} {} for {}ms, mixing it as silence", id,
                            in.received ? "went silent" : "never delivered a first buffer", waited);
                if (crossfades(id)) {
                    fadeOut(in.queue);
                    in.needsFadeIn = true;
                }
            }
            if (!in.queue.empty()) {
                limit = std::min(limit, in.queue.size());
                have = true;
            }
        }

        if (limit == 0 || limit == kUnlimited) {
            return;
        }
        if (chunkCap != 0) {
            limit = std::min(limit, chunkCap);
        }
        const std::size_t len = limit / blockAlign * blockAlign;
        if (len == 0 || !have) {
            return;
        }

        const std::size_t samples = len / sizeof(float);
        const std::size_t frames = samples / format.channels;
        mix.assign(samples, 0.0f);
        for (auto& [id, in] : inputs) {
            // Inputs without a stamp pass here, but their queues are empty and the size check
            // skips them.
            const bool due = !in.stamped || in.headTime <= cursorTime + frameTolerance;
            if (in.queue.size() < len || !due) {
                continue;
            }
            const float* src = floatsOf(in.queue);
            if (in.currentGain != in.targetGain) {
                const float step = (in.targetGain - in.currentGain) / static_cast<float>(frames);
                for (std::size_t f = 0; f < frames; ++f) {
                    // Counting from f + 1 makes the last frame land exactly on the target: going
                    // from 1.0 to 0.5 over 480 frames, the first gets about 0.999 and the last
                    // 0.5.
                    const float gain = in.currentGain + static_cast<float>(f + 1) * step;
                    for (std::uint32_t ch = 0; ch < format.channels; ++ch) {
                        mix[f * format.channels + ch] += src[f * format.channels + ch] * gain;
                    }
                }
                in.currentGain = in.targetGain;
            } else {
                for (std::size_t i = 0; i < samples; ++i) {
                    mix[i] += src[i] * in.targetGain;
                }
            }
            in.queue.erase(in.queue.begin(), in.queue.begin() + static_cast<std::ptrdiff_t>(len));
            advance(in.headTime, in.headRemainder, len);
        }

        // The packet points into this member buffer, which the next chunk overwrites, so its bytes
        // hold only until then.
        out = mix;
        auto packet = std::make_shared<MediaPacketSample>();
        packet->timestamp = cursorTime;
        packet->data = reinterpret_cast<const std::uint8_t*>(out.data());
        packet->size = len;
        // The packet already carries the chunk's start time, so the cursor can move to the next
        // chunk before forwarding.
        advance(cursorTime, cursorRemainder, len);
        next->push(0, packet);
    }
}

TimeAlignedMixerTransform::Clock::time_point TimeAlignedMixerTransform::nowLocked() const
{
    return now ? now() : Clock::now();
}

// Rounds down to whole frames, so results can be cut from a queue directly: 1000 units at 48 kHz
// is 4.8 frames and gives the bytes of 4. Zero and negative durations give 0.
std::int64_t TimeAlignedMixerTransform::bytesFor(std::int64_t duration) const
{
    if (duration <= 0) {
        return 0;
    }
    const double frames = std::floor(static_cast<double>(format.sampleRate) * static_cast<double>(duration) /
                                     static_cast<double>(kUnitsPerSecond));
    return static_cast<std::int64_t>(frames) * format.blockAlign;
}

std::int64_t TimeAlignedMixerTransform::durationOf(std::size_t bytes) const
{
    return static_cast<std::int64_t>(static_cast<double>(bytes) / format.blockAlign / format.sampleRate *
                                     static_cast<double>(kUnitsPerSecond));
}

// Carries the division's remainder so that rounding does not add up over time. Single frames at 48
// kHz advance by 208, 208 and 209 units, exactly 625 for three.
void TimeAlignedMixerTransform::advance(std::int64_t& time, std::int64_t& remainder, std::size_t bytes) const
{
    const std::int64_t total = static_cast<std::int64_t>(bytes / format.blockAlign) * kUnitsPerSecond + remainder;
    time += total / format.sampleRate;
    remainder = total % format.sampleRate;
}

void TimeAlignedMixerTransform::fadeOut(std::vector<std::uint8_t>& queue) const
{
    const std::size_t frames = queue.size() / format.blockAlign;
    float* samples = floatsOf(queue);
    for (std::size_t i = 0; i < frames; ++i) {
        const float gain = static_cast<float>(frames - 1 - i) / static_cast<float>(frames);
        for (std::uint32_t ch = 0; ch < format.channels; ++ch) {
            samples[i * format.channels + ch] *= gain;
        }
    }
}

// Continues the ramp from fadeRemaining, so a fade longer than one packet carries on in the next.
// With a length of 4 the gains are 0.2, 0.4, 0.6 and 0.8, and the frame after that plays at full
// level.
void TimeAlignedMixerTransform::fadeIn(InputState& in, std::size_t fromByte) const
{
    const std::size_t frames = (in.queue.size() - fromByte) / format.blockAlign;
    float* samples = floatsOf(in.queue, fromByte);
    const auto length = static_cast<float>(crossfadeFrames);
    for (std::size_t i = 0; i < frames && in.fadeRemaining > 0; ++i) {
        const float gain = (length - static_cast<float>(in.fadeRemaining) + 1.0f) / (length + 1.0f);
        for (std::uint32_t ch = 0; ch < format.channels; ++ch) {
            samples[i * format.channels + ch] *= gain;
        }
        --in.fadeRemaining;
    }
}

} // namespace quavermint
