/*
 * Runs a background thread that reads audio from a shared-memory ring and publishes its peaks and
 * sample rate in AppState, under that state's lock. The thread starts in the constructor and first
 * waits for a ring with a matching layout. Each pass then drains the available data, checks the
 * ring's heartbeat, lets stale levels drop to zero and sleeps briefly. Attachment ties the mapping
 * to the reader slot claimed in it, so both are replaced together.
 */
#include "app/tray/levels/LevelMonitor.h"

#include "core/log/Log.h"
#include "core/ring/RingReader.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedRingMapping.h"
#include "core/telemetry/Sentry.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace quavermint {

namespace {

using Clock = std::chrono::steady_clock;

// At two float channels this holds 512 frames. Each read replaces the published levels, so a peak
// covers one read at most.
constexpr std::size_t kReadBytes = 4096;
constexpr int kPassWaitMs = 2;
constexpr int kStopWaitMs = 1500;

// The ring this monitor reads: its mapping and our slot in it (none when all were busy).
struct Attachment {
    SharedRingMapping mapping;
    RingReader reader;
    std::uint32_t heartbeat = 0;
    Clock::time_point heartbeatChanged;

    // Taking the heartbeat and the time here restarts the stall measurement for the new ring.
    void attach(SharedRingMapping fresh)
    {
        detach();
        mapping = std::move(fresh);
        reader = claimReaderSlot(*mapping, ringStampNow());
        heartbeat = loadHeartbeat(*mapping);
        heartbeatChanged = Clock::now();
    }

    // The slot lives inside the mapped memory, so it has to be released before the mapping is
    // reset.
    void detach()
    {
        if (mapping && reader.holdsSlot()) {
            releaseReaderSlot(*mapping, reader);
        }
        mapping.reset();
    }

    // Gives the slot back however monitor() ends: by return, exception or thread cancellation.
    ~Attachment() { detach(); }
};

} // namespace

// Takes interleaved samples and ignores an incomplete last frame as well as channels past the
// second. With two channels, {0.5, -0.8, 0.2, 0.1} gives left 0.5 and right 0.8.
LevelPeaks peaksOf(const float* samples, std::size_t sampleCount, std::uint32_t channels)
{
    LevelPeaks peaks;
    if (channels == 0) {
        return peaks;
    }
    const std::size_t frames = sampleCount / channels;
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = samples + f * channels;
        if (channels == 1) {
            peaks.left = std::max(peaks.left, std::fabs(frame[0]));
        } else {
            peaks.left = std::max(peaks.left, std::fabs(frame[0]));
            peaks.right = std::max(peaks.right, std::fabs(frame[1]));
        }
    }
    if (channels == 1) {
        peaks.right = peaks.left;
    }
    return peaks;
}

LevelMonitor::LevelMonitor(AppState& state, LevelMonitorOptions options)
    : juce::Thread("Level Monitor"), state(state), options(std::move(options))
{
    // Comes after the member initialisers because run() uses `state` and `options` straight away.
    startThread();
}

LevelMonitor::~LevelMonitor()
{
    signalThreadShouldExit();
    // Wakes the thread out of wait(), so a long attach retry does not delay the shutdown.
    notify();
    stopThread(kStopWaitMs);
}

void LevelMonitor::run()
{
    // The forced-unwind handler must stay ahead of catch (...), which would otherwise swallow the
    // cancellation used when stopThread() times out. Any other exception is logged and reported,
    // and ends the monitoring.
    try {
        monitor();
    } catch (const abi::__forced_unwind&) {
        throw; // the thread is being cancelled: the unwinding must go on
    } catch (const std::exception& error) {
        QM_LOG_ERROR("LevelMonitor: thread exiting on exception: {}", error.what());
        sentry::captureException("LevelMonitor::run", error.what());
    } catch (...) {
        QM_LOG_ERROR("LevelMonitor: thread exiting on unknown exception");
        sentry::captureException("LevelMonitor::run", "non-std exception");
    }
}

void LevelMonitor::monitor()
{
    Attachment ring;
    while (!threadShouldExit()) {
        SharedRingMapping mapping = SharedRingMapping::open(options.ring);
        if (mapping && mapping.layoutMatches()) {
            ring.attach(std::move(mapping));
            break;
        }
        wait(static_cast<int>(options.attachRetry.count()));
    }
    // The loop above also ends on an exit request, with no ring attached; the code below
    // dereferences the mapping.
    if (threadShouldExit()) {
        return;
    }

    alignas(float) std::array<std::byte, kReadBytes> buffer{};
    LevelPeaks published;
    auto lastPublished = Clock::now();
    while (!threadShouldExit()) {
        // Read while data keeps coming.
        for (;;) {
            // Fetched anew on each turn, since a re-attach further down replaces the mapping and
            // would leave an older reference dangling.
            SharedAudioBuffer& shared = *ring.mapping;
            if (ring.reader.holdsSlot()) {
                stampReaderSlot(shared, ring.reader, ringStampNow());
            }
            // Read every time so that a changed sample rate or channel count applies to the next
            // read. The rate is published even when no slot is held.
            const RingFormat format = ringFormat(shared);
            {
                const juce::ScopedLock hold(state.lock);
                state.ringSampleRate = format.sampleRate;
            }
            // Slots are claimed only in attach(), so without one the levels stay unread until a
            // re-attach; the heartbeat check still runs.
            if (!ring.reader.holdsSlot()) {
                break;
            }
            const RingRead read = readSharedAudioBuffer(shared, ring.reader, buffer, format.frameBytes());
            if (read.bytes == 0) {
                break;
            }
            published = peaksOf(reinterpret_cast<const float*>(buffer.data()), read.bytes / sizeof(float),
                                format.channels);
            {
                const juce::ScopedLock hold(state.lock);
                state.levelLeft = published.left;
                state.levelRight = published.right;
            }
            lastPublished = Clock::now();
            // Steady data can keep this inner loop going, so it needs its own exit check.
            if (threadShouldExit()) {
                return;
            }
        }

        // A heartbeat frozen for the stall time: the service may have made a new ring.
        const auto now = Clock::now();
        if (const std::uint32_t beat = loadHeartbeat(*ring.mapping); beat != ring.heartbeat) {
            ring.heartbeat = beat;
            ring.heartbeatChanged = now;
        } else if (now - ring.heartbeatChanged >= options.heartbeatStall) {
            // The new mapping is opened and checked before the old one is given up.
            SharedRingMapping fresh = SharedRingMapping::open(options.ring);
            if (fresh && fresh.layoutMatches()) {
                QM_LOG_INFO("LevelMonitor: daemon heartbeat stopped \u2014 re-attaching");
                ring.attach(std::move(fresh));
            } else {
                // Restarts the stall clock, so the next attempt comes after another full stall
                // time and not on every 2 ms pass.
                ring.heartbeatChanged = now;
            }
        }

        // No new audio for a while: the levels fall to 0.
        if (now - lastPublished >= options.fallOff && (published.left != 0.0f || published.right != 0.0f)) {
            // Clearing this copy makes the condition false on later passes, so the zeros are
            // written once per gap.
            published = {};
            const juce::ScopedLock hold(state.lock);
            state.levelLeft = 0.0f;
            state.levelRight = 0.0f;
        }
        wait(kPassWaitMs);
    }
}

} // namespace quavermint
