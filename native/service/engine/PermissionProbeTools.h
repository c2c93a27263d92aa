#pragma once

#include <stop_token>

namespace quavermint {

// What the permission evidence needs of the capture authoriser: the probe tone and the system-mix
// measurement. The engine adapts its AudioCaptureAuthorizer; tests stage tones that do or do not
// play and measurements with every outcome. The caller serialises every call (one tone at a time,
// never a tone during a measurement).
class PermissionProbeTools {
public:
    // measureSystemMixPermission results; anything else is undecided.
    static constexpr int kDenied = 0;
    static constexpr int kGranted = 1;

    virtual ~PermissionProbeTools() = default;

    // Main thread. Starts a quiet tone for `seconds` on the default output and returns at once;
    // false when it could not start.
    virtual bool startProbeTone(double seconds) = 0;
    // Main thread. Stops the tone at once; nothing when none plays.
    virtual void stopProbeTone() = 0;
    // Main thread. Seconds of the tone the output really played (0 without a tone).
    virtual double probeToneSecondsPlayed() = 0;
    // The probe thread. Blocks for about `seconds` + 1.1 s while it plays a tone and listens to
    // the system mix: kGranted, kDenied, or any other value when it cannot tell. Returns soon after
    // a stop is requested through `stop`, undecided unless it already knew.
    virtual int measureSystemMixPermission(double seconds, std::stop_token stop) = 0;
};

} // namespace quavermint
