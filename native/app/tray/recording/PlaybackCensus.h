#pragma once

// While a take records, a census thread takes a snapshot of the system's audio processes once a
// second and accumulates what it saw: whether anything played, whether only excluded routing tools
// played, and whether the audio went to the default output device or elsewhere. When the take ends
// the recording engine stops the census, copies its counts, and uses them to explain a silent take
// and to tag the take's funnel events (CensusTags.h).
//
// One census per take: created empty, started right after the take's file is open, stopped (and
// joined) once the engine has finished reading the ring. Not copyable.

#include "platform/apps/AudioProcessSnapshot.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quavermint {

// What the snapshots of one take showed. Each name list keeps every name once, in order of first
// appearance (names compared exactly).
struct CensusCounts {
    std::uint32_t scans = 0;             // snapshots taken
    std::uint32_t scansWithAudio = 0;    // more processes produced output than were excluded
    std::uint32_t excludedOnlyScans = 0; // processes produced output, all of them excluded
    std::vector<std::string> playingApps;   // applications seen producing output
    std::vector<std::string> excludedTools; // routing tools seen running
    std::uint32_t defaultDeviceScans = 0; // at least one process played to the default output
    std::uint32_t elsewhereScans = 0;     // at least one process played only to other devices
    std::vector<std::string> appsOnDefault;
    std::vector<std::string> appsElsewhere;

    // Counts one snapshot in.
    void add(const AudioProcessSnapshot& snapshot);
};

class PlaybackCensus final {
public:
    // Takes one snapshot; called on the census thread only. Nothing when no snapshot can be taken
    // (no sound server): that scan is not counted.
    using Snapshotter = std::function<std::optional<AudioProcessSnapshot>()>;

    static constexpr std::chrono::milliseconds kScanInterval{1000};

    // Snapshots of `server`'s process objects, which must outlive the census.
    explicit PlaybackCensus(const hal::ISoundServer& server);
    PlaybackCensus(Snapshotter snapshotter, std::chrono::milliseconds interval);
    // Stops and joins a running census (so a take that ends by an exception still stops it).
    ~PlaybackCensus();
    PlaybackCensus(const PlaybackCensus&) = delete;
    PlaybackCensus& operator=(const PlaybackCensus&) = delete;

    // Starts the census thread, which takes its first snapshot at once and then one every
    // interval until stopped. Recording thread; does nothing when already running.
    void start();
    // Stops the thread and joins it: at most the snapshot under way finishes. Even a census stopped
    // at once has taken its first snapshot. Recording thread.
    void stop();

    // A copy of the counts so far; any thread (the engine reads it after stop()).
    CensusCounts counts() const;

private:
    void run();

    const Snapshotter snapshotter;
    const std::chrono::milliseconds interval;
    std::thread thread; // the census thread; joinable while it runs

    mutable std::mutex mutex; // guards `running` (with `wake`) and `census`
    std::condition_variable wake;
    bool running = false; // set before the thread starts, cleared to stop it
    CensusCounts census;
};

} // namespace quavermint
