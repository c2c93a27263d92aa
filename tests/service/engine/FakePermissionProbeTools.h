#pragma once

#include "service/engine/PermissionProbeTools.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace quavermint::test {

// Probe tools whose tone and measurement outcomes a test sets. Counts the calls and notices a tone
// started while a measurement runs; a held measurement runs until asked to stop, then until released.
class FakePermissionProbeTools final : public PermissionProbeTools {
public:
    bool toneStarts = true;
    double secondsPlayed = 1.0;
    int measureResult = kGranted;

    std::function<void()> onStop; // runs when a playing tone is stopped

    int tonesStarted = 0;
    int tonesStopped = 0;
    std::atomic<int> measurements{0};
    std::atomic<bool> overlapped{false};

    bool startProbeTone(double) override
    {
        overlapped = overlapped || measuring.load();
        tonesStarted += toneStarts ? 1 : 0;
        playing = toneStarts;
        return toneStarts;
    }
    void stopProbeTone() override
    {
        if (playing) {
            ++tonesStopped;
            if (onStop) {
                onStop();
            }
        }
        playing = false;
    }
    double probeToneSecondsPlayed() override { return playing ? secondsPlayed : 0.0; }
    int measureSystemMixPermission(double, std::stop_token stop) override
    {
        measuring = true;
        ++measurements;
        if (holdMeasurement) {
            // Like the real measurement: runs until asked to stop. The bounds only keep a broken
            // test from hanging.
            std::unique_lock lock(holdMutex);
            std::condition_variable_any wake;
            wake.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
            stoppedEarly = stop.stop_requested();
            released.wait_for(lock, std::chrono::seconds(10), [this] { return releaseMeasurement; });
        }
        measuring = false;
        return holdMeasurement ? 255 : measureResult;
    }

    // With holdMeasurement: lets a measurement that was asked to stop return.
    void release()
    {
        std::lock_guard lock(holdMutex);
        releaseMeasurement = true;
        released.notify_all();
    }

    bool holdMeasurement = false; // set before the probe starts
    std::atomic<bool> measuring{false};
    std::atomic<bool> stoppedEarly{false};

private:
    bool playing = false;
    std::mutex holdMutex; // guards releaseMeasurement
    std::condition_variable released;
    bool releaseMeasurement = false;
};

} // namespace quavermint::test
