/*
 * Recasts the shared process census into the service's own snapshot type, then answers from it how
 * many playing processes a system-mix tap misses. The lists of names and output pids are moved out
 * of the local census, which is not used afterwards. The count works on a snapshot already taken
 * and asks the server nothing, so its answer is as old as that snapshot.
 */
#include "platform/apps/DaemonAudioSnapshot.h"

#include "platform/apps/AudioProcessSnapshot.h"

#include <algorithm>

namespace quavermint {

DaemonAudioSnapshot snapshotDaemonAudioProcesses(const hal::ISoundServer& server)
{
    // The menu-bar application takes the same census; the service names its parts for its own use.
    AudioProcessSnapshot census = snapshotAudioProcesses(server);
    DaemonAudioSnapshot snapshot;
    // Signed pids become unsigned here, so this list is converted element by element instead of
    // moved.
    snapshot.daemonPids.assign(census.companionPids.begin(), census.companionPids.end());
    snapshot.toolBits = census.routingTools;
    snapshot.outputProcessCount = census.outputtingCount;
    snapshot.replayedCount = census.excludedCount;
    snapshot.playingApps = std::move(census.playingApps);
    snapshot.toolNames = std::move(census.toolNames);
    snapshot.onDefaultOutputCount = census.onDefaultCount;
    snapshot.elsewhereCount = census.elsewhereCount;
    snapshot.appsOnDefaultOutput = std::move(census.appsOnDefault);
    snapshot.appsElsewhere = std::move(census.appsElsewhere);
    snapshot.outputPids = std::move(census.outputPids);
    return snapshot;
}

std::uint32_t excludedPlayingCount(const DaemonAudioSnapshot& snapshot, std::span<const std::int32_t> excludedPids)
{
    std::uint32_t count = 0;
    for (const std::int32_t pid : snapshot.outputPids) {
        // An unreadable pid is stored as 0 and can match neither list.
        if (pid <= 0) {
            continue;
        }
        const bool excluded = std::find(excludedPids.begin(), excludedPids.end(), pid) != excludedPids.end();
        // The cast loses nothing, because pid is positive here.
        const bool daemon = std::find(snapshot.daemonPids.begin(), snapshot.daemonPids.end(),
                                      static_cast<std::uint32_t>(pid))
            != snapshot.daemonPids.end();
        // Groups as (excluded || daemon) ? 1 : 0, so a pid in both lists adds one.
        count += excluded || daemon ? 1 : 0;
    }
    return count;
}

} // namespace quavermint
