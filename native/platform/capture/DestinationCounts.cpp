/*
 * Counts how many playing processes render to the default output and how many only to other
 * devices, and gathers the range of mixdown gains that their devices call for. Both public counts
 * look up the default output once, pick processes by their own filter and hand each to
 * countProcess, which adds to one shared tally. One takes the watcher's playing set; the other
 * asks the server about each process of a given list.
 */
#include "platform/capture/DestinationCounts.h"

#include "platform/apps/AudioProcessSnapshot.h"
#include "platform/capture/OutputDeviceQueries.h"
#include "platform/capture/PlaybackWatcher.h"

#include <algorithm>
#include <exception>

namespace quavermint {
namespace {

hal::ObjectId defaultOutputOrNone(const hal::ISoundServer& server)
{
    try {
        // A failed lookup must not end the count; processes are then compared with kNoObject
        // instead of a real device.
        return getDefaultOutputDevice(server);
    } catch (const std::exception&) {
        return hal::kNoObject;
    }
}

void countProcess(const hal::ISoundServer& server, hal::ObjectId process, hal::ObjectId defaultOutput,
                  DestinationCounts& counts)
{
    ++counts.considered;
    const std::vector<hal::ObjectId> devices = processOutputDevices(server, process);
    // Such a process stays in `considered` alone, so onDefault plus elsewhere can be less than
    // considered.
    if (devices.empty()) {
        return;
    }
    if (std::find(devices.begin(), devices.end(), defaultOutput) != devices.end()) {
        ++counts.onDefault;
    } else {
        ++counts.elsewhere;
    }
    bool known = false;
    for (const hal::ObjectId device : devices) {
        const std::int32_t width = outputChannelCount(server, device);
        if (width <= 0) {
            continue;
        }
        const float gain = perDeviceGain(width);
        // True only for the first device of known width in the whole tally, which seeds both
        // bounds. Widths 2 and 8 give 1.0 and 4.0; without the seed the minimum would stay at its
        // initial 0.
        const bool first = counts.withDevice == 0 && !known;
        counts.minGain = first ? gain : std::min(counts.minGain, gain);
        counts.maxGain = first ? gain : std::max(counts.maxGain, gain);
        known = true;
    }
    counts.withDevice += known ? 1 : 0;
}

} // namespace

float perDeviceGain(std::int32_t channels)
{
    // The division is done in integers before the cast: 5 channels give 2.0, 8 give 4.0.
    return channels < 3 ? 1.0f : static_cast<float>(channels / 2);
}

DestinationCounts countPlayingDestinations(const hal::ISoundServer& server, const PlaybackWatcher& watcher,
                                           const std::vector<hal::ObjectId>* limit)
{
    DestinationCounts counts;
    const hal::ObjectId defaultOutput = defaultOutputOrNone(server);
    for (const hal::ObjectId process : watcher.playing()) {
        // A null limit lets every process through, while an empty one excludes them all.
        if (limit != nullptr && std::find(limit->begin(), limit->end(), process) == limit->end()) {
            continue;
        }
        countProcess(server, process, defaultOutput, counts);
    }
    return counts;
}

DestinationCounts countChosenDestinations(const hal::ISoundServer& server, const std::vector<hal::ObjectId>& chosen)
{
    DestinationCounts counts;
    const hal::ObjectId defaultOutput = defaultOutputOrNone(server);
    for (const hal::ObjectId process : chosen) {
        std::uint32_t running = 0;
        // A process whose state cannot be read is treated as not running.
        if (server.getUInt32(process, hal::globalAddress(hal::Selector::processIsRunningOutput), running)
                != hal::Status::ok
            || running == 0) {
            continue;
        }
        countProcess(server, process, defaultOutput, counts);
    }
    return counts;
}

} // namespace quavermint
