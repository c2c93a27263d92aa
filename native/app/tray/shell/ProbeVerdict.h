#pragma once

// The judgement of one permission probe whose capture started: a signal means granted; frames that
// advanced with nothing but zeros mean denied; neither means inconclusive. With it the funnel
// event and its tags.

#include "app/tray/permission/AudioCapturePermission.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quavermint {

struct ProbeObservation {
    bool signalSeen = false;
    bool realAudioPlaying = false; // something other than a routing tool played when the probe began
    std::uint64_t framesBefore = 0;
    std::uint64_t framesAfter = 0;
};

struct ProbeVerdict {
    AudioCapturePermission permission = AudioCapturePermission::inconclusive;
    std::string funnelEvent; // "funnel.permission." + describe(permission)
    std::vector<std::pair<std::string, std::string>> tags; // probe, frames, frames_flowed
};

ProbeVerdict judgeProbe(const ProbeObservation& observation);

// Any of the four levels not exactly 0 (a NaN counts) is a signal.
bool isSignal(float levelLeft, float levelRight, float servicePeakLeft, float servicePeakRight);

} // namespace quavermint
