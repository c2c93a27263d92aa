#pragma once

// The service's census of the sound server's process objects: which processes produce output, on
// which device, which well-known applications they are and which of another vendor's audio-routing
// tools run (with the shared audio daemon through which some of them re-play system audio). The
// StartCapture handler puts the tool bits into its reply; the system-audio source plans its capture
// path and watches for a deaf tap with the counts. Nothing is cached: each call is a new picture.

#include "platform/hal/ISoundServer.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quavermint {

struct DaemonAudioSnapshot {
    // The routing tools' shared audio daemon while it produces output (or its state is unreadable);
    // kept only while a tool that works through that daemon runs.
    std::vector<std::uint32_t> daemonPids;
    // ipc::RoutingTool bits of the tools running; 0 when daemonPids is empty.
    std::uint32_t toolBits = 0;
    // Processes producing output, this product's own left out.
    std::uint32_t outputProcessCount = 0;
    // min(outputProcessCount, daemonPids.size()).
    std::uint32_t replayedCount = 0;
    // Display names of known applications producing output, each once, first seen first.
    std::vector<std::string> playingApps;
    // Names of the tools in toolBits, in the tool table's order.
    std::vector<std::string> toolNames;
    // Output-producing processes whose output devices include the default output ...
    std::uint32_t onDefaultOutputCount = 0;
    // ... and those whose (non-empty) output devices do not. Processes without devices count in neither.
    std::uint32_t elsewhereCount = 0;
    std::vector<std::string> appsOnDefaultOutput;
    std::vector<std::string> appsElsewhere;
    // The pid of every process counted in outputProcessCount, in list order (0 when unreadable):
    // what excludedPlayingCount compares with the exclude list.
    std::vector<std::int32_t> outputPids;
};

// Any thread but an IO callback; a handful of property reads per process object. Never throws: a
// query that fails contributes nothing (an unreadable process list gives the empty snapshot).
DaemonAudioSnapshot snapshotDaemonAudioProcesses(const hal::ISoundServer& server);

// The "excluded count" the system-audio source compares with outputProcessCount: how many of the
// output-producing processes a system-mix tap does not hear, i.e. those whose pid is in
// `excludedPids` (the client's exclude list) or among daemonPids (the routing tools' daemon, which
// every system-mix tap leaves out). Each process counts once.
std::uint32_t excludedPlayingCount(const DaemonAudioSnapshot& snapshot, std::span<const std::int32_t> excludedPids);

// The bundle identifier of the routing tools' shared audio daemon.
inline constexpr const char* kRoutingToolDaemonBundleId = "com.rogueamoeba.arkaudiod";

} // namespace quavermint
