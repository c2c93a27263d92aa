/*
 * Counts the processes that are playing audio, splits them by whether they reach the default
 * output device, and works out which known routing tools are re-playing system audio. One pass
 * over the sound server's process list fills the counts and collects tools and daemon pids side by
 * side, because either may be listed first. Only after the pass are the two checked against each
 * other. excludedPlayingCount works on the finished snapshot alone and asks the server nothing.
 */
#include "core/daemon/census/DaemonAudioSnapshot.h"

#include "core/apps/AudioProcessSnapshot.h"
#include "core/apps/DeviceUidString.h"
#include "core/apps/ProductBundleId.h"
#include "core/ipc/RoutingTool.h"
#include "core/util/TextFields.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quavermint {
namespace {

using hal::ObjectId;
namespace RoutingTool = ipc::RoutingTool;

// One routing tool. `viaDaemon` is the record's marker: 0 = it re-plays system audio through the
// shared daemon; 1 and 2 = it does not.
struct RoutingToolRecord {
    std::string_view bundleId;
    std::string_view daemonBundleId;
    std::string_view name;
    std::uint32_t bit;
    std::uint32_t viaDaemon;
};

// The order of the rows is the order of toolNames in the snapshot. Each row needs a bit of its
// own, since the names are rebuilt from toolBits and rows sharing a bit would be named together.
constexpr std::array<RoutingToolRecord, 6> kRoutingTools{{
    {"com.rogueamoeba.soundsource", kRoutingToolDaemonBundleId, "SoundSource", RoutingTool::SoundSource, 0},
    {"com.rogueamoeba.audiohijack", kRoutingToolDaemonBundleId, "Audio Hijack", RoutingTool::AudioHijack, 0},
    {"com.rogueamoeba.piezo", kRoutingToolDaemonBundleId, "Piezo", RoutingTool::Piezo, 0},
    {"com.rogueamoeba.loopback", kRoutingToolDaemonBundleId, "Loopback", RoutingTool::Loopback, 1},
    {"com.rogueamoeba.airfoil", kRoutingToolDaemonBundleId, "Airfoil", RoutingTool::Airfoil, 1},
    {"com.rogueamoeba.farrago", kRoutingToolDaemonBundleId, "Farrago", RoutingTool::Farrago, 2},
}};

void appendOnce(std::vector<std::string>& list, const std::string& name)
{
    if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end()) {
        list.push_back(name);
    }
}

// 0 stands for a pid that could not be read; the daemon list leaves it out and
// excludedPlayingCount skips it.
std::int32_t pidOf(const hal::ISoundServer& server, ObjectId process)
{
    std::int32_t pid = 0;
    if (server.getInt32(process, hal::globalAddress(hal::Selector::processPid), pid) != hal::Status::ok) {
        return 0;
    }
    return pid;
}

// Step 4 and 5 of the census for one process that produces output.
void countOutputProcess(const hal::ISoundServer& server, ObjectId process, const std::string& bundleId,
                        ObjectId defaultOutput, DaemonAudioSnapshot& snapshot)
{
    // The count and outputPids grow together, so an unreadable pid is still stored, as 0.
    ++snapshot.outputProcessCount;
    snapshot.outputPids.push_back(pidOf(server, process));
    const std::string known = knownAudioAppName(bundleId);
    if (defaultOutput != hal::kNoObject) {
        const std::vector<ObjectId> devices = processOutputDevices(server, process);
        // With no default device or an empty device list the process goes into neither group, so
        // the two device counts can add up to less than outputProcessCount. A process that plays
        // to the default device and to another one counts as on the default.
        if (!devices.empty()) {
            if (std::find(devices.begin(), devices.end(), defaultOutput) != devices.end()) {
                ++snapshot.onDefaultOutputCount;
                appendOnce(snapshot.appsOnDefaultOutput, known);
            } else {
                ++snapshot.elsewhereCount;
                appendOnce(snapshot.appsElsewhere, known);
            }
        }
    }
    appendOnce(snapshot.playingApps, known);
}

} // namespace

DaemonAudioSnapshot snapshotDaemonAudioProcesses(const hal::ISoundServer& server)
{
    DaemonAudioSnapshot snapshot;
    hal::ObjectList processes;
    if (server.getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::processObjectList), processes)
            != hal::Status::ok
        || processes.empty()) {
        return snapshot;
    }
    std::uint32_t defaultOutput = hal::kNoObject;
    if (server.getUInt32(hal::kSystemObject, hal::globalAddress(hal::Selector::defaultOutputDevice), defaultOutput)
        != hal::Status::ok) {
        defaultOutput = hal::kNoObject;
    }

    std::vector<std::uint32_t> daemons;
    bool daemonToolSeen = false;
    for (const ObjectId process : processes) {
        if (process == hal::kNoObject) {
            continue;
        }
        const std::string bundleId = deviceUidString(server, process, hal::Selector::processBundleId);
        std::uint32_t running = 0;
        const bool runningRead =
            server.getUInt32(process, hal::globalAddress(hal::Selector::processIsRunningOutput), running)
            == hal::Status::ok;
        // Unlike for the daemon below, a running state that cannot be read counts as not playing
        // here.
        if (!isProductBundleId(bundleId) && runningRead && running != 0) {
            countOutputProcess(server, process, bundleId, defaultOutput, snapshot);
        }
        if (bundleId.empty()) {
            continue;
        }
        if (util::equalsIgnoringAsciiCase(bundleId, kRoutingToolDaemonBundleId)) {
            // A daemon whose state cannot be read may be re-playing: it counts.
            if (!runningRead || running != 0) {
                const std::int32_t pid = pidOf(server, process);
                const auto unsignedPid = static_cast<std::uint32_t>(pid);
                if (pid > 0 && std::find(daemons.begin(), daemons.end(), unsignedPid) == daemons.end()) {
                    daemons.push_back(unsignedPid);
                }
            }
            continue;
        }
        for (const RoutingToolRecord& tool : kRoutingTools) {
            if (util::equalsIgnoringAsciiCase(bundleId, tool.bundleId)) {
                snapshot.toolBits |= tool.bit;
                daemonToolSeen = daemonToolSeen || tool.viaDaemon == 0;
                break;
            }
        }
    }

    // Daemon pids stay out of the snapshot unless a tool with marker 0 was seen. With only
    // Loopback (marker 1) and a running daemon, daemonPids is empty and the Loopback bit is
    // cleared below; with SoundSource beside it, both tools are kept and named.
    if (daemonToolSeen) {
        snapshot.daemonPids = std::move(daemons);
    }
    if (snapshot.daemonPids.empty()) {
        snapshot.toolBits = 0; // tools count only while their daemon re-plays
    }
    // Capped because a daemon with an unreadable state is listed without being counted as playing:
    // two daemon pids and one playing process give 1.
    snapshot.replayedCount =
        std::min(snapshot.outputProcessCount, static_cast<std::uint32_t>(snapshot.daemonPids.size()));
    for (const RoutingToolRecord& tool : kRoutingTools) {
        if ((snapshot.toolBits & tool.bit) != 0) {
            snapshot.toolNames.emplace_back(tool.name);
        }
    }
    return snapshot;
}

// Counts the playing processes that are in excludedPids or are a re-playing daemon; a pid that is
// both adds 1, not 2. Pids of 0 or less are unknown and match nothing, even if excludedPids holds
// a 0.
std::uint32_t excludedPlayingCount(const DaemonAudioSnapshot& snapshot, std::span<const std::int32_t> excludedPids)
{
    std::uint32_t count = 0;
    for (const std::int32_t pid : snapshot.outputPids) {
        if (pid <= 0) {
            continue;
        }
        const bool excluded = std::find(excludedPids.begin(), excludedPids.end(), pid) != excludedPids.end();
        const bool daemon = std::find(snapshot.daemonPids.begin(), snapshot.daemonPids.end(),
                                      static_cast<std::uint32_t>(pid))
            != snapshot.daemonPids.end();
        count += excluded || daemon ? 1 : 0;
    }
    return count;
}

} // namespace quavermint
