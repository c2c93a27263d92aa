#pragma once

#include "service/engine/PermissionProbeTools.h"

#include <atomic>
#include <functional>

namespace quavermint::test {

// Probe tools whose tone and measurement outcomes a test sets. Counts the calls and notices a tone
// started while a measurement runs.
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
    int measureSystemMixPermission(double) override
    {
        measuring = true;
        ++measurements;
        measuring = false;
        return measureResult;
    }

private:
    bool playing = false;
    std::atomic<bool> measuring{false};
};

} // namespace quavermint::test
