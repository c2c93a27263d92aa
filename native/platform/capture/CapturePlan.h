#pragma once

#include <cstdint>
#include <string>

namespace quavermint {

// A system-audio capture's choice, per capture and output device, between the exact output pair
// (a device-bound tap on the stream that holds the device's preferred stereo pair) and the stereo
// mixdown (with a gain that makes up for folding many channels into two). Made by
// SystemAudioSourceCoreTaps::planCapturePath at every tap set-up.
struct CapturePlan {
    bool exactPair = false;       // capture the exact pair with a device tap
    std::int32_t channels = 2;    // output channels of the default output
    std::string deviceUid;        // its UID, taken only when it has more than two channels
    std::int32_t stream = 0;      // output stream index that holds the pair
    std::int32_t left = 0;        // left channel index within that stream
    std::int32_t right = 1;       // right channel index within that stream
    float mixdownGain = 1.0f;     // 1.0 up to 2 channels, else channels / 2 in whole numbers
    std::uint32_t userPath = 0;   // the user's choice for the device: 0 auto, 1 pair, 2 mix
    bool audioElsewhere = false;  // every playing process renders to some other device
    bool verdictHonoured = false; // a recent deaf verdict keeps this device on the mixdown
};

} // namespace quavermint
