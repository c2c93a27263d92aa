#pragma once

#include "platform/hal/HostTime.h"
#include "platform/hal/ISoundServer.h"

#include <cstdint>

namespace quavermint {

// Wall-clock stamps for packets: see platform/hal/HostTime.h (host time = CLOCK_MONOTONIC ns).
using hal::hostTimeToUnix100ns;

// How long ago, in 100-ns units, the audio of an IO cycle entered a device: sources subtract it
// from the cycle's wall-clock stamp so that streams of different devices line up.
// Stateless; any thread but an IO callback (it reads properties of the sound server).
class AudioTimeAlignment final {
public:
    AudioTimeAlignment() = delete;

    // Buffer frame size + device latency + safety offset + the latency of the scope's first
    // stream, in frames, over the nominal rate: 100-ns units clamped to 0 .. 5 000 000 (half a
    // second). Unreadable terms count as 0. Device 0 gives 0. Logs the terms at info level
    // ("Latency (input): buffer=... @ 48000Hz -> 11.83ms"); a device without a usable rate logs a
    // warning and gives 0. Never throws.
    static double deviceLatency100ns(const hal::ISoundServer& server, hal::ObjectId device, bool input);

    // The same sum without any log line and without the clamp; 0 for device 0 or without a rate.
    static double deviceLatency100nsQuiet(const hal::ISoundServer& server, hal::ObjectId device, bool input);

    static constexpr double kMaxLatency100ns = 5'000'000.0;
};

} // namespace quavermint
