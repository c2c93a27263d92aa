#pragma once

#include "platform/hal/ISoundServer.h"

#include <cstdint>
#include <vector>

namespace quavermint {

class PlaybackWatcher;

// Where playing processes render, for the mixdown-gain decision of the system-audio source.
struct DestinationCounts {
    std::uint32_t onDefault = 0;  // processes whose output devices include the default output
    std::uint32_t elsewhere = 0;  // processes with output devices, none of them the default output
    std::uint32_t considered = 0; // processes looked at
    std::uint32_t withDevice = 0; // processes with at least one output device of known width
    // Smallest and largest per-device gain over those devices (1.0 below 3 channels, else the
    // channels / 2 in whole numbers); both 0 when withDevice is 0.
    float minGain = 0.0f;
    float maxGain = 0.0f;
};

// The per-device gain of a device with `channels` output channels.
float perDeviceGain(std::int32_t channels);

// Over every process in the watcher's playing set; with `limit`, only those also in it (the chosen
// applications' process objects). Any thread but an IO callback.
DestinationCounts countPlayingDestinations(const hal::ISoundServer& server, const PlaybackWatcher& watcher,
                                           const std::vector<hal::ObjectId>* limit);

// Over every process object of `chosen` that is running output (`considered` is how many are).
DestinationCounts countChosenDestinations(const hal::ISoundServer& server, const std::vector<hal::ObjectId>& chosen);

} // namespace quavermint
