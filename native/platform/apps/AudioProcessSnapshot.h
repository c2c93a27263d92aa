#pragma once

// One picture of the sound server's process objects: how many processes produce output, whether
// they play to the default output device or elsewhere, which well-known applications they are,
// and which audio-routing tools of another vendor (Rogue Amoeba's) run, with the companion process
// through which those tools re-play system audio. The menu-bar application warns with it that a
// routing tool re-plays what it records, and explains a silent take.

#include "platform/hal/ISoundServer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint {

// All zero or empty when nothing could be read.
struct AudioProcessSnapshot {
    std::vector<std::int32_t> companionPids; // the tools' companion process, each once; only with a tool of kind 0
    std::uint32_t routingTools = 0;          // RoutingTool bits of the tools seen; 0 without companionPids
    std::uint32_t outputtingCount = 0;       // processes (not this product's) producing output
    std::uint32_t excludedCount = 0;         // min(companionPids.size(), outputtingCount)
    std::vector<std::string> playingApps;    // known-application names among the outputting, first-seen order
    std::vector<std::string> toolNames;      // names of the tools in routingTools, in table order
    std::uint32_t onDefaultCount = 0;        // outputting processes that play to the default output
    std::uint32_t elsewhereCount = 0;        // outputting processes that play only to other devices
    std::vector<std::string> appsOnDefault;  // known-application names among onDefaultCount
    std::vector<std::string> appsElsewhere;  // known-application names among elsewhereCount
    std::vector<std::int32_t> outputPids;    // pid of each outputting process, in list order (0 when unreadable)
};

// Any thread but an IO callback; a handful of property reads per process (callers take one at
// most once a second). Never fails: a read that fails leaves its part empty or zero.
AudioProcessSnapshot snapshotAudioProcesses(const hal::ISoundServer& server);

// The devices a process object plays to; empty when that cannot be read.
std::vector<hal::ObjectId> processOutputDevices(const hal::ISoundServer& server, hal::ObjectId process);

// The display name of the first known application whose identifier prefix begins `bundleId`
// (letter case ignored): "com.spotify.client" -> "Spotify"; empty when none.
std::string knownAudioAppName(const std::string& bundleId);

} // namespace quavermint
