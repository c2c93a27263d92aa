#pragma once

#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/BaseMediaFilter.h"
#include "core/pipeline/IMediaSink.h"
#include "platform/capture/CapturePlan.h"
#include "platform/capture/GainRamp.h"
#include "platform/capture/SystemAudioServices.h"
#include "platform/hal/ISoundServer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quavermint {

class PlaybackWatcher;

// The service's source for the audio other processes play: the whole system mix minus a set of
// excluded processes, or the mix of chosen applications with a gain each. It builds process taps,
// joins them in one private aggregate device, runs an IO proc on it and pushes interleaved float32
// stereo packets to one downstream sink on input stream 0. Every capture of applications or of the
// system mix, for every client, runs through it.
//
// Beside the main path it plans, per output device, between the exact stereo pair of a multichannel
// output and the stereo mixdown with a compensating gain; follows the default output device and
// rebuilds its taps in place; and runs a watchdog thread that compares the main path with a probe
// tap and the service's census, settles the gain, switches paths, records deaf-tap verdicts,
// revives a tap that stopped calling back or that hears only zeros while programs play to it, and
// reports chosen applications that went silent.
//
// Threads: the options, config, start and stop run on the capture engine's thread. The IO callback
// runs on the aggregate device's IO thread, the probe callback on the probe's; rebuilds on the
// serial queue "com.quavermint.tap-rebuild"; reports on "com.quavermint.tap-diag"; the watchdog on
// its own thread; the playback watcher on "com.quavermint.playback-watcher". Errors while running
// reach the pipeline through the error callback (MediaFilterError 2, 512 or 513), never as
// exceptions. Created with std::make_shared, shared by the pipeline and the engine; not copyable.
class SystemAudioSourceCoreTaps final : public BaseMediaFilter {
public:
    // What setupAudioTap and buildChosenAppsTap answer when the taps could not be completed yet.
    static constexpr int kRetryAction = 296;

    // The process's services (SystemAudioServices::processDefaults; throws when the sound server
    // cannot be had).
    explicit SystemAudioSourceCoreTaps(std::shared_ptr<IMediaSink> sink);
    SystemAudioSourceCoreTaps(std::shared_ptr<IMediaSink> sink, SystemAudioServices services);
    // Stops a running source, then releases every tap and aggregate device it still holds.
    ~SystemAudioSourceCoreTaps() override;
    SystemAudioSourceCoreTaps(const SystemAudioSourceCoreTaps&) = delete;
    SystemAudioSourceCoreTaps& operator=(const SystemAudioSourceCoreTaps&) = delete;

    // --- options: set by the pipeline builder before config(), on the engine's thread ----------

    // Process ids the system-mix tap must not hear (the client's exclude list when feedback
    // protection is on).
    void setExcludedPids(std::vector<std::int32_t> pids);
    // Allow the exact output pair on multichannel outputs.
    void setLevelCompensation(bool on);
    // Capture these applications instead of the system mix; gains in the same order (a missing
    // entry is 1.0; 0 or less leaves the application out of the mix; 1.0 or more adds it unscaled).
    void setChosenApps(std::vector<std::int32_t> pids, std::vector<float> gains);
    // Appended to the aggregate device's name and UID.
    void setAggregateTag(std::string tag);

    // --- configuration and life cycle ----------------------------------------------------------

    // Builds the taps and the aggregate device, up to three attempts one second apart on the
    // clock, and answers the format delivered downstream. Throws std::runtime_error when the taps
    // cannot be completed ("None of the selected apps could be recorded. ..." in chosen mode),
    // DeviceError (with the status) when a sound-server call fails.
    AudioDescription config();
    // After config: the chosen process ids that could not be tapped.
    const std::vector<std::int32_t>& missingPids() const { return missing; }
    // Replaces the downstream sink; between config() and start().
    void setSink(std::shared_ptr<IMediaSink> next);

    // Starts IO, the listeners and the watchdog. Throws DeviceError "Audio tap not configured. Call
    // config() first." before a successful config, AggregateDeviceTimeoutError when the device
    // does not come up in time, std::runtime_error for any other start failure; the source is then
    // not running. A second start does nothing.
    void start() override;
    // Stops the watchdog, the listeners (waiting for a rebuild under way) and IO, and destroys the
    // taps. A second stop, or a stop without start, does nothing.
    void stop() override;

    // --- observers: any thread ----------------------------------------------------------------
    AudioDescription deliveredFormat() const;
    float currentMixdownGain() const { return mixdownGain.load(std::memory_order_relaxed); }
    float currentGainCeiling() const { return gainCeiling.load(std::memory_order_relaxed); }
    bool isGainResolved() const { return gainResolved.load(std::memory_order_relaxed); }
    bool onDeviceTap() const { return deviceTapActive.load(std::memory_order_relaxed); }
    std::int32_t currentTapChannels() const { return tapChannels.load(std::memory_order_relaxed); }
    hal::ObjectId currentAggregateDevice() const { return aggregateDevice.load(std::memory_order_acquire); }
    bool isRunning() const { return running.load(std::memory_order_acquire); }
    // Rounds the watchdog thread has begun since start (each begins by reading the clock); lets a
    // test move its clock by one second per round.
    std::uint64_t watchdogRounds() const { return watchdogRoundsBegun.load(std::memory_order_acquire); }

private:
    // --- tap set-up and tear-down (engine thread, or the rebuild queue; rebuildMutex held) ------
    int setupAudioTap(bool lastAttempt);
    int setupChosenAppsTap(bool lastAttempt);
    int buildChosenAppsTap(bool lastAttempt);
    void teardownTaps();
    void setFormat(const AudioDescription& description);
    AudioDescription getAudioPropertiesFromStreamFormat(hal::ObjectId tap) const;
    AudioDescription readAggregateFormat(hal::ObjectId device) const;
    std::vector<hal::ObjectId> translateToProcessObjects(const std::vector<std::int32_t>& pids, bool logged) const;
    std::pair<std::string, std::string> nextAggregateNames();
    void logOutputStreams(hal::ObjectId device) const;

    // --- IO callback and mixdown (IO thread) ----------------------------------------------------
    void audioCaptureCallback(const hal::IoTimes& times, const hal::BufferList* input) noexcept;
    void mixChosenApps(std::int64_t timestamp, const hal::BufferList& input);
    // One chosen application's stereo buffer at unit gain is the mix: handed on as it came.
    // False when the buffers need a mix.
    bool passSoleChosenApp(std::int64_t timestamp, const hal::BufferList& input);
    void extractDevicePair(std::int64_t timestamp, const hal::BufferList& input);
    void pushStereoMix(std::int64_t timestamp, const hal::BufferList& input);
    bool mixdownGainApplies(float target) const;
    void applyMixdownGain(float* samples, std::int64_t frames, int channels, float target);
    void scanPairs(const float* data, std::int64_t frames, std::int32_t channels);
    void queuePairReport(std::int32_t pairs);
    void pushPacket(std::int64_t timestamp, const void* data, std::uint64_t bytes);
    void noteSound(float peak) noexcept;

    // --- path planning, gain, probes ------------------------------------------------------------
    CapturePlan planCapturePath();
    // rebuildMutex held by the caller.
    bool resolveMixdownGain(bool atSetup, const PlaybackWatcher* census);
    // The watchdog's call: skipped (false) while a set-up or rebuild holds rebuildMutex.
    bool resolveMixdownGainFromWatchdog(const PlaybackWatcher* census);
    bool setupShadowTap(bool pairProbe);
    void teardownShadowTap();
    void probeCallback(const hal::BufferList* input) noexcept;
    void writePairVerdict(bool proven);
    std::vector<hal::ObjectId> chosenObjectsCopy() const;
    std::string deviceNameCopy() const;

    // --- default-output following ---------------------------------------------------------------
    void makeQueues();
    void installDefaultOutputListener();
    void removeDefaultOutputListener();
    void installStereoPairListener();
    void removeStereoPairListener();
    void stereoPairChanged(std::span<const hal::PropertyAddress> changed);
    void requestExactPair();
    void requestStereoMix();
    void requestRebuild(bool force);
    void rebuildForDefaultDeviceChange(bool force);
    void reportRebuildEnd();

    // --- deaf-tap watchdog ----------------------------------------------------------------------
    struct WatchdogRun;
    void startDeafTapWatchdog();
    void stopDeafTapWatchdog();
    // The mixdown gain still waits for the census to resolve it: the watchdog looks every 50 ms.
    bool mixdownGainPending() const;
    // A set-up left the gain to resolve: the watchdog stops its long wait.
    void wakeDeafTapWatchdog();
    void watchdogBody();
    void watchdogLoop(WatchdogRun& run);
    void ensurePlaybackWatcher(WatchdogRun& run);
    void checkSilentChosenApps(WatchdogRun& run);
    // The main path is called back but hears only zeros while the server plays to it: its taps
    // and their streams are made again, at growing intervals while that does not help.
    void checkDeafTap(WatchdogRun& run);
    void reportSilentChosenApp(const WatchdogRun& run);
    void checkPathAndGain(WatchdogRun& run);

    // --- services (fixed at construction) -------------------------------------------------------
    SystemAudioServices services;
    hal::ISoundServer& server;
    ICaptureClock& clock;

    // --- options (engine thread, before config; read-only afterwards) ---------------------------
    std::vector<std::int32_t> excludedPids;
    std::atomic<bool> levelCompensation{false};
    bool chosenMode = false;
    std::vector<std::int32_t> chosenPids;
    std::vector<float> chosenGains;
    std::string aggregateTag;

    // --- the main path: written at set-up and by rebuilds under rebuildMutex ---------------------
    // Held by config's attempts, by a rebuild from tear-down to the end of set-up, by stop's
    // tear-down and (tried, never waited for) by the watchdog's gain resolution: gain resolution
    // and a rebuild never interleave.
    mutable std::mutex rebuildMutex;
    std::atomic<hal::ObjectId> aggregateDevice{hal::kNoObject};
    hal::ObjectId globalTap = hal::kNoObject;
    hal::IoProcId ioProc = hal::kNoIoProc;
    std::vector<hal::ObjectId> chosenTaps;
    std::vector<float> tapGains; // read by the IO callback, which never runs while taps are rebuilt
    std::vector<std::int32_t> missing;
    AudioDescription format;
    // format.sampleRate for the IO callback and the watchdog.
    std::atomic<std::uint32_t> formatRate{0};

    // --- shared between the IO threads, the rebuild queue and the watchdog: atomics -------------
    std::atomic<bool> running{false};
    std::atomic<bool> ioStarted{false};
    std::atomic<bool> discardInput{false};
    std::atomic<bool> deviceTapActive{false};
    std::atomic<float> mixdownGain{1.0f};
    std::atomic<bool> gainResolved{false};
    std::atomic<float> gainCeiling{1.0f};
    std::atomic<std::int32_t> tapChannels{2};
    std::atomic<std::int32_t> pairLeft{0};
    std::atomic<std::int32_t> pairRight{1};
    std::atomic<bool> forceStereoMix{false};
    std::atomic<std::uint32_t> userPath{0};
    std::atomic<std::int64_t> lastCallbackMs{0};
    // Milliseconds of the last IO cycle of the main path that carried a sample other than zero.
    std::atomic<std::int64_t> lastSoundMs{0};
    // Peaks: written by the IO callback and the probe's IO callback (compare-and-swap maxima), read
    // and zeroed by the watchdog.
    std::atomic<float> chosenPeak{0.0f};
    std::atomic<float> pairPeak{0.0f};
    std::atomic<float> mixPeak{0.0f};
    std::atomic<bool> mixHeard{false};
    std::atomic<bool> probeHeard{false};
    std::atomic<bool> pairScanDone{false};
    std::atomic<bool> rebuildInProgress{false};

    // --- IO thread only ---------------------------------------------------------------------------
    std::mutex callbackMutex; // held by the IO callback for one cycle; guards `sink`
    std::shared_ptr<IMediaSink> sink;
    std::shared_ptr<MediaPacketSample> packet; // reused while nobody else holds it
    GainRamp gainRamp;
    std::vector<float> scratch;
    std::vector<float> mixBuffer;
    std::vector<float> pairBuffer;
    // The per-pair scan of a multichannel device tap; cleared at each device-tap set-up (IO stopped).
    std::array<float, 32> pairPeaks{};
    float readPairPeak = 0.0f;
    std::uint64_t signalFrames = 0;

    // --- the output device the path was planned for -----------------------------------------------
    mutable std::mutex deviceMutex; // guards the members down to deviceLabel
    std::string outputDeviceUid;
    std::int32_t outputChannels = 0;
    hal::ObjectId outputDevice = hal::kNoObject;
    float rememberedGain = 0.0f;
    std::string rememberedGainDevice;
    std::int32_t rememberedGainChannels = 0;
    std::string deviceName = "unknown"; // display name of the default output, at most 127 bytes
    std::string deviceLabel;            // "<name> [<uid>]"

    // --- chosen applications' process objects ---------------------------------------------------
    mutable std::mutex processObjectsMutex; // guards chosenObjects
    std::vector<hal::ObjectId> chosenObjects;

    // --- the probe: set up by start, torn down by stop (engine thread) ---------------------------
    hal::ObjectId probeTap = hal::kNoObject;
    std::atomic<hal::ObjectId> probeAggregate{hal::kNoObject};
    hal::IoProcId probeIoProc = hal::kNoIoProc;
    std::atomic<bool> probeIsPair{false};
    std::atomic<std::int32_t> probeLeft{0};
    std::atomic<std::int32_t> probeRight{1};

    // --- watchdog decisions (watchdog thread; the flags carry across rebuilds) --------------------
    std::atomic<bool> pairCompared{false};
    std::atomic<std::int32_t> pairMatches{0};
    std::atomic<bool> verdictClearChecked{false};
    std::atomic<bool> verdictRecorded{false};
    std::atomic<bool> switchedForSilence{false};
    std::atomic<bool> starvationReported{false};

    // --- the watchdog thread ------------------------------------------------------------------------
    std::mutex watchdogMutex; // the watchdog's wait; watchdogRunning and watcherSignalled are read under it
    std::condition_variable watchdogWake;
    std::atomic<bool> watcherSignalled{false};
    std::atomic<bool> watchdogRunning{false};
    std::atomic<std::uint64_t> watchdogRoundsBegun{0};
    std::thread watchdogThread;

    // --- listeners and queues (created by start, kept until destruction) --------------------------
    hal::ListenerId defaultListener = hal::kNoListener;
    hal::ListenerId pairListener = hal::kNoListener;
    hal::ObjectId pairListenerDevice = hal::kNoObject;
    std::shared_ptr<os::IDispatchQueue> rebuildQueue;
    std::shared_ptr<os::IDispatchQueue> diagQueue;
};

} // namespace quavermint
