#pragma once

namespace quavermint {

// The code a filter reports to its pipeline through its error callback. Codes 0, 512, 513 and 514
// are handled ends of a capture; every other code is an error.
struct MediaFilterError {
    static constexpr int kCompleted = 0;             // the filter finished normally
    static constexpr int kSourceFailed = 2;          // a source failed while running
    static constexpr int kSinkWriteFailed = 3;       // a sink could not write what it received
    static constexpr int kDeviceReconfigured = 512;  // a device change the capture could not follow
    static constexpr int kApplicationGone = 513;     // the recorded application went away
    static constexpr int kMicrophoneGone = 514;      // the microphone went away

    int code = kCompleted;
};

} // namespace quavermint
