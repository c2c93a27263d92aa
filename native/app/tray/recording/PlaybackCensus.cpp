#include "app/tray/recording/PlaybackCensus.h"

#include <algorithm>

namespace quavermint {

namespace {

void addNew(std::vector<std::string>& list, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        if (std::find(list.begin(), list.end(), name) == list.end()) {
            list.push_back(name);
        }
    }
}

} // namespace

void CensusCounts::add(const AudioProcessSnapshot& snapshot)
{
    ++scans;
    if (snapshot.outputtingCount > snapshot.excludedCount) {
        ++scansWithAudio;
    } else if (snapshot.outputtingCount > 0) {
        ++excludedOnlyScans;
    }
    if (snapshot.onDefaultCount > 0) {
        ++defaultDeviceScans;
    }
    if (snapshot.elsewhereCount > 0) {
        ++elsewhereScans;
    }
    addNew(appsOnDefault, snapshot.appsOnDefault);
    addNew(appsElsewhere, snapshot.appsElsewhere);
    addNew(playingApps, snapshot.playingApps);
    addNew(excludedTools, snapshot.toolNames);
}

PlaybackCensus::PlaybackCensus(const hal::ISoundServer& server)
    : PlaybackCensus([&server] { return snapshotAudioProcesses(server); }, kScanInterval)
{
}

PlaybackCensus::PlaybackCensus(Snapshotter snapshotter, std::chrono::milliseconds interval)
    : snapshotter(std::move(snapshotter)), interval(interval)
{
}

PlaybackCensus::~PlaybackCensus()
{
    stop();
}

void PlaybackCensus::start()
{
    if (thread.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex);
        running = true;
    }
    thread = std::thread([this] { run(); });
}

void PlaybackCensus::stop()
{
    {
        const std::lock_guard lock(mutex);
        running = false;
    }
    wake.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

CensusCounts PlaybackCensus::counts() const
{
    const std::lock_guard lock(mutex);
    return census;
}

void PlaybackCensus::run()
{
    // The first snapshot is taken whatever happens next, so even the shortest take has one.
    for (;;) {
        const std::optional<AudioProcessSnapshot> snapshot = snapshotter(); // outside the lock: it asks the sound server
        std::unique_lock lock(mutex);
        if (snapshot) {
            census.add(*snapshot);
        }
        if (wake.wait_for(lock, interval, [this] { return !running; })) {
            return;
        }
    }
}

} // namespace quavermint
