/*
 * Turns the readings of one permission probe into a verdict, then derives the event name and tags
 * from that same verdict so that they agree.
 */
#include "app/tray/shell/ProbeVerdict.h"

namespace quavermint {

ProbeVerdict judgeProbe(const ProbeObservation& observation)
{
    const bool framesFlowed = observation.framesAfter > observation.framesBefore;
    ProbeVerdict verdict;
    // A signal is tested first and settles the matter even if the frame counter did not advance.
    if (observation.signalSeen) {
        verdict.permission = AudioCapturePermission::granted;
    } else if (framesFlowed) {
        verdict.permission = AudioCapturePermission::denied;
    } else {
        verdict.permission = AudioCapturePermission::inconclusive;
    }
    verdict.funnelEvent = std::string("funnel.permission.") + describe(verdict.permission);
    // The probe counts as "passive" only when a signal was seen while real audio played; every
    // other case is tagged "tone".
    verdict.tags = {
        {"probe", observation.signalSeen && observation.realAudioPlaying ? "passive" : "tone"},
        {"frames", framesFlowed ? "flowing" : "none"},
        {"frames_flowed", framesFlowed ? "yes" : "no"},
    };
    return verdict;
}

// Negative zero compares equal to 0 and is no signal, while the faintest non-zero level is one.
bool isSignal(float levelLeft, float levelRight, float servicePeakLeft, float servicePeakRight)
{
    // `!(x == 0)` holds for NaN too.
    return !(levelLeft == 0.0f) || !(levelRight == 0.0f) || !(servicePeakLeft == 0.0f) || !(servicePeakRight == 0.0f);
}

} // namespace quavermint
