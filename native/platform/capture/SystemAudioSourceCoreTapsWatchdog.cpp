// SystemAudioSourceCoreTaps: the deaf-tap watchdog. One thread per running source that once a
// second compares what the main path delivers with the probe and the service's census, and acts:
// settles the mixdown gain, switches between the exact pair and the stereo mixdown, records or
// clears a deaf-tap verdict, revives a tap that stopped calling back or hears only zeros while
// programs play to it, and reports chosen applications that went silent.
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include "platform/apps/AudioProcessSnapshot.h"
#include "platform/apps/DeviceUidString.h"
#include "platform/apps/DaemonAudioSnapshot.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"
#include "core/util/CapturePathPreferences.h"
#include "platform/capture/CapturePathFiles.h"
#include "platform/capture/CoreTapsLimits.h"
#include "platform/capture/DestinationCounts.h"
#include "platform/capture/OutputDeviceQueries.h"
#include "platform/capture/PlaybackWatcher.h"
#include "platform/capture/ProcessExpansion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace quavermint {
namespace {

// Smallest share of the mix level the pair must reach: against a mix of 0.5 the pair needs at
// least 0.199.
constexpr float kSlackFactor = 0.398f;     // -8.0 dB
// A match at a lower mix level is still recorded, but does not move a running capture to the exact
// pair.
constexpr float kPromotionFloor = 0.056f;  // about -25 dBFS
constexpr std::int64_t kNoCallbackLimitMs = 5000;
// The same limit as kNoCallbackLimitMs, in seconds for the log text; change both together.
constexpr int kNoCallbackLimitSeconds = 5;
// Counted in watchdog rounds, each of which takes about a second.
constexpr int kSilentAppLimitSeconds = 20;
// A main path that hears only zeros while the server plays to it is made again after this long,
// then after twice as long each time that did not bring sound back, up to the ceiling.
constexpr std::int64_t kDeafTapLimitMs = 1000;
constexpr std::int64_t kDeafTapLimitCeilingMs = 64000;
// Callbacks older than this: the tap is not called at all (the no-callback rule's case).
constexpr std::int64_t kCallbackFreshMs = 1000;
// Short enough that a new gain is picked up soon after a program starts, yet it costs wake-ups, so
// slices are used just while the gain is pending.
constexpr auto kSlice = std::chrono::milliseconds(50);
constexpr auto kCheckPeriod = std::chrono::seconds(1);

double decibels(double value)
{
    // The logarithm of zero is minus infinity, which could not be rounded to an integer for the
    // report. A silent pair peak therefore reads as -144 dB.
    return value > 0.0 ? 20.0 * std::log10(value) : -144.0;
}

// What the silent-app report says about one device.
struct DeviceFacts {
    std::string name;
    std::int32_t channels = 0;
    std::int64_t rate = 0;
    // Values above zero mean that a process holds the device exclusively; -1 stands for nobody or
    // unknown.
    std::int32_t hogOwner = -1;
};

DeviceFacts describeDevice(const hal::ISoundServer& server, hal::ObjectId device)
{
    DeviceFacts facts;
    if (device == hal::kNoObject) {
        return facts;
    }
    facts.name = deviceDisplayName(server, device);
    facts.channels = outputChannelCount(server, device);
    facts.rate = static_cast<std::int64_t>(nominalSampleRate(server, device));
    // A failed query must read as no owner, whatever it left in the field.
    if (server.getInt32(device, hal::globalAddress(hal::Selector::hogMode), facts.hogOwner) != hal::Status::ok) {
        facts.hogOwner = -1;
    }
    return facts;
}

// A failed query counts as not running, so a process that has just gone away is not taken for a
// playing one.
bool runningOutput(const hal::ISoundServer& server, hal::ObjectId process)
{
    std::uint32_t running = 0;
    return server.getUInt32(process, hal::globalAddress(hal::Selector::processIsRunningOutput), running)
        == hal::Status::ok
        && running != 0;
}

std::string orUnknown(const std::string& text)
{
    return text.empty() ? std::string("unknown") : text;
}

} // namespace

// State of one run of the watchdog thread.
struct SystemAudioSourceCoreTaps::WatchdogRun {
    // Exists only where destinations matter for the gain; ensurePlaybackWatcher creates it and
    // watchdogBody releases it when the thread ends.
    std::unique_ptr<PlaybackWatcher> watcher;
    // Total over the whole run and never reset, unlike silentSeconds, which counts one unbroken
    // stretch.
    int signalSeconds = 0;
    int silentSeconds = 0;
    bool hadSignal = false;
    // Limits the silent-application report to one for each run of the thread.
    bool silentReported = false;
    // The main path's silence counts from here: the last sound, the start, the last repair, or the
    // last second in which nothing played to it.
    std::int64_t quietSinceMs = 0;
    // Grows with each repair that brought no sound and returns to the start value at the next
    // sound.
    std::int64_t deafLimitMs = kDeafTapLimitMs;
};

// --- start and stop (engine thread) ---------------------------------------------------------------

void SystemAudioSourceCoreTaps::startDeafTapWatchdog()
{
    // A second start while the thread runs changes nothing; the exchange also lets just one of two
    // simultaneous callers through.
    if (watchdogRunning.exchange(true)) {
        return;
    }
    // A thread that ended by itself is still joinable, and assigning a new std::thread over a
    // joinable one terminates the process.
    if (watchdogThread.joinable()) {
        watchdogThread.join();
    }
    switchedForSilence.store(false);
    probeHeard.store(false);
    pairPeak.store(0.0f);
    mixPeak.store(0.0f);
    pairCompared.store(false);
    // A probe is worth its cost only on the automatic path and where pair and mixdown can differ:
    // more than two channels, or a gain ceiling above 1.0.
    if (userPath.load() == kCapturePathAuto
        && (getDefaultOutputChannelCount(server) > 2 || tapChannels.load() > 2 || gainCeiling.load() > 1.0f)) {
        // The probe measures the opposite of the main path: a mixdown beside the exact pair, a
        // pair beside the mixdown. Its result is not needed here, since the rules in
        // checkPathAndGain read probeAggregate to see whether it runs.
        setupShadowTap(!deviceTapActive.load());
    }
    starvationReported.store(false);
    // The five seconds without a callback are counted from now; an old value would make the new
    // tap look starved at once.
    lastCallbackMs.store(clock.nowMillis());
    watchdogRoundsBegun.store(0);
    // The thread comes last, because it reads the flags and the probe handle set above from its
    // first round on.
    watchdogThread = std::thread([this] { watchdogBody(); });
}

// Must be called from another thread than the watchdog, which cannot join itself.
void SystemAudioSourceCoreTaps::stopDeafTapWatchdog()
{
    watchdogRunning.store(false);
    {
        // Taking the mutex once makes sure the thread is either before its check or inside the wait.
        std::lock_guard lock(watchdogMutex);
    }
    watchdogWake.notify_all();
    if (watchdogThread.joinable()) {
        watchdogThread.join();
    }
    // After the join, since the watchdog reads the probe handle until it ends.
    teardownShadowTap();
}

void SystemAudioSourceCoreTaps::ensurePlaybackWatcher(WatchdogRun& run)
{
    // At most one watcher for each run, and none on the exact pair, where no mixdown gain applies.
    // A global tap needs it just while a gain above 1.0 is possible and unresolved; chosen mode
    // needs it throughout, because its gain follows the applications from device to device.
    if (run.watcher || deviceTapActive.load()
        || !(chosenMode || (gainCeiling.load() > 1.0f && !gainResolved.load()))) {
        return;
    }
    run.watcher = std::make_unique<PlaybackWatcher>(
        server, services.makeQueue("com.quavermint.playback-watcher", os::QualityOfService::defaultClass), [this] {
            // The flag is set before the mutex and the notification, so the wait condition already
            // sees it when the thread wakes.
            watcherSignalled.store(true);
            {
                std::lock_guard lock(watchdogMutex);
            }
            watchdogWake.notify_all();
        });
    // Tries at once with the new census instead of waiting for the first signal.
    resolveMixdownGainFromWatchdog(run.watcher.get());
}

// Decides the pace of watchdogLoop: while this is true, waits are cut into slices. The exact pair
// carries no mixdown gain, so nothing is pending there.
bool SystemAudioSourceCoreTaps::mixdownGainPending() const
{
    return !deviceTapActive.load() && (chosenMode || gainCeiling.load() > 1.0f) && !gainResolved.load();
}

// Sets no flag of its own: the wait ends early only if its condition holds by then, for instance
// because the caller has reopened the gain. Otherwise the thread goes back to waiting.
void SystemAudioSourceCoreTaps::wakeDeafTapWatchdog()
{
    {
        // Taking the mutex once makes sure the thread is either before its check or inside the wait.
        std::lock_guard lock(watchdogMutex);
    }
    watchdogWake.notify_all();
}

// --- the thread -----------------------------------------------------------------------------------

void SystemAudioSourceCoreTaps::watchdogBody()
{
    WatchdogRun run;
    // An exception that escaped from the thread function would terminate the whole process.
    try {
        watchdogLoop(run);
    } catch (const std::exception& error) {
        QM_LOG_ERROR("MultiCh: watchdog stopped on exception: {}", error.what());
    } catch (...) {
        QM_LOG_ERROR("MultiCh: watchdog stopped on unknown exception");
    }
    // Clears the flag also when the loop ended by itself, so that a later startDeafTapWatchdog can
    // join this thread and start another.
    watchdogRunning.store(false);
    run.watcher.reset();
}

void SystemAudioSourceCoreTaps::watchdogLoop(WatchdogRun& run)
{
    run.quietSinceMs = clock.nowMillis();
    ensurePlaybackWatcher(run);
    while (watchdogRunning.load()) {
        const auto roundStart = clock.now();
        watchdogRoundsBegun.fetch_add(1, std::memory_order_acq_rel);
        // One round lasts a second. Wake-ups within it handle the gain alone; the slower checks
        // below run once at its end.
        for (;;) {
            {
                std::unique_lock lock(watchdogMutex);
                // While the mixdown gain waits to be resolved, a slice ends after 50 ms; otherwise
                // the wait lasts to the end of the second unless something asks for the watchdog.
                const bool sliced = mixdownGainPending();
                const auto roundEnd = roundStart + kCheckPeriod;
                // The last slice is cut at the end of the round: starting 980 ms in, it ends at
                // 1000 ms and not at 1030, so slicing does not stretch the second.
                const auto sliceEnd = sliced ? std::min(clock.now() + kSlice, roundEnd) : roundEnd;
                // The pending gain may end just an unsliced wait. In a sliced wait it is true from
                // the outset, so without the check on sliced the wait would return at once and the
                // loop would spin.
                clock.waitUntil(lock, watchdogWake, sliceEnd, [this, sliced] {
                    return watcherSignalled.load() || !watchdogRunning.load() || (!sliced && mixdownGainPending());
                });
            }
            // Cleared before the work, so a signal that arrives during it is kept for the next
            // wait.
            const bool signalled = watcherSignalled.exchange(false);
            ensurePlaybackWatcher(run);
            const bool onDeviceTap = deviceTapActive.load();
            // Chosen applications may have moved to another device, so a gain that was final for
            // the old one is opened again and resolved just below.
            if (signalled && chosenMode && !onDeviceTap) {
                gainResolved.store(false);
            }
            if (mixdownGainPending()) {
                resolveMixdownGainFromWatchdog(run.watcher.get());
            }
            if (clock.now() - roundStart >= kCheckPeriod || !watchdogRunning.load()) {
                break;
            }
        }
        // Checked again after the wait, so a stop request does not have to sit through a round of
        // server queries.
        if (!watchdogRunning.load() || !running.load()) {
            break;
        }
        if (chosenMode) {
            checkSilentChosenApps(run);
        }
        checkDeafTap(run);
        checkPathAndGain(run);
    }
}

// --- silent chosen applications -------------------------------------------------------------------

void SystemAudioSourceCoreTaps::checkSilentChosenApps(WatchdogRun& run)
{
    // Taking and clearing the peak in one step makes it cover just the time since the last round,
    // with no sample lost in between.
    const float peak = chosenPeak.exchange(0.0f);
    const DestinationCounts playing = countChosenDestinations(server, chosenObjectsCopy());
    if (peak > kSignalThreshold) {
        ++run.signalSeconds;
        run.hadSignal = true;
        run.silentSeconds = 0;
        return;
    }
    // With nothing playing, silence is expected, and the 20 seconds start again from zero.
    if (playing.considered == 0) {
        run.silentSeconds = 0;
        return;
    }
    ++run.silentSeconds;
    // Needs 20 rounds in a row in which something plays and nothing is heard; a single round with
    // signal after 19 silent ones starts the count afresh.
    if (run.silentSeconds == kSilentAppLimitSeconds && !run.silentReported) {
        run.silentReported = true;
        reportSilentChosenApp(run);
    }
}

void SystemAudioSourceCoreTaps::reportSilentChosenApp(const WatchdogRun& run)
{
    const std::vector<hal::ObjectId> objects = chosenObjectsCopy();
    // The report describes the first chosen object that is still running output; the others enter
    // through the counts below.
    hal::ObjectId app = hal::kNoObject;
    for (const hal::ObjectId object : objects) {
        if (runningOutput(server, object)) {
            app = object;
            break;
        }
    }
    std::string appName = deviceUidString(server, app, hal::Selector::processBundleId);
    // Programs without a bundle id are named by their process name instead, cut to a limited
    // length.
    if (appName.empty()) {
        std::int32_t pid = 0;
        if (server.getInt32(app, hal::globalAddress(hal::Selector::processPid), pid) == hal::Status::ok && pid > 0) {
            appName = truncateUtf8(services.processes->processName(pid).value_or(std::string()), 32);
        }
    }
    const std::vector<hal::ObjectId> appDevices = processOutputDevices(server, app);
    const DeviceFacts appDevice = describeDevice(server, appDevices.empty() ? hal::kNoObject : appDevices.front());

    std::size_t gone = 0;
    for (const hal::ObjectId object : objects) {
        std::int32_t pid = 0;
        if (server.getInt32(object, hal::globalAddress(hal::Selector::processPid), pid) != hal::Status::ok
            || pid == 0) {
            // An object without a readable process id belongs to a program that has ended, so the
            // tap holds a dead entry.
            ++gone;
        }
    }
    std::size_t foundNow = 0;
    std::size_t untappedPlaying = 0;
    // Expands the chosen ids anew to show whether the tap's list is out of date. With 11 and 12
    // tapped, and 12 and 13 found now with 13 playing, foundNow is 2 and untappedPlaying is 1.
    for (const std::int32_t pid : chosenPids) {
        for (const hal::ObjectId object : expandPidToAudioProcesses(server, *services.processes, pid)) {
            ++foundNow;
            if (std::find(objects.begin(), objects.end(), object) == objects.end() && runningOutput(server, object)) {
                ++untappedPlaying;
            }
        }
    }
    DeviceFacts output;
    try {
        output = describeDevice(server, getDefaultOutputDevice(server));
    } catch (const std::exception&) {
        output = DeviceFacts{};
    }
    const std::uint32_t captureRate = formatRate.load();
    const char* path = deviceTapActive.load() ? "exact-pair" : "mixdown";
    const float gain = mixdownGain.load();
    const std::int64_t callbackAge = clock.nowMillis() - lastCallbackMs.load();

    const std::string text = fmt::format(
        "'{}' has played for {}s with nothing reaching the tap (signal before: {}s). App device '{}' {} ch @ {} Hz{}; "
        "default output '{}' {} ch @ {} Hz; capture @ {} Hz on the {} path, gain x{:.1f}; tap called {} ms ago; "
        "process objects: {} tapped, {} gone, {} now, {} playing untapped",
        appName, kSilentAppLimitSeconds, run.signalSeconds, appDevice.name, appDevice.channels, appDevice.rate,
        appDevice.hogOwner > 0 ? " (exclusive)" : "", output.name, output.channels, output.rate, captureRate, path,
        gain, callbackAge, objects.size(), gone, foundNow, untappedPlaying);
    QM_LOG_ERROR("ChosenApps: {}", text);

    // The had-signal digit is part of the key, so an application that never delivered sound and
    // one that fell silent later count as separate cases.
    const std::string detail = appName + "/" + appDevice.name + "/" + (run.hadSignal ? "1" : "0");
    if (!seenOnce("chosen-silent", detail)) {
        return;
    }
    sentry::captureFunnelEvent("funnel.capture.chosen_app_silent",
                               {{"app", orUnknown(appName)},
                                {"device", orUnknown(appDevice.name)},
                                {"channels", std::to_string(appDevice.channels)},
                                {"device_rate", std::to_string(appDevice.rate)},
                                {"exclusive", appDevice.hogOwner > 0 ? "1" : "0"},
                                {"default_device", orUnknown(output.name)},
                                {"default_channels", std::to_string(output.channels)},
                                {"default_rate", std::to_string(output.rate)},
                                {"capture_rate", std::to_string(captureRate)},
                                {"path", path},
                                {"gain", fmt::format("{:.1f}", gain)},
                                {"had_signal", run.hadSignal ? "1" : "0"},
                                {"signal_s", std::to_string(run.signalSeconds)},
                                {"cb_age_ms", std::to_string(callbackAge)},
                                {"objects", std::to_string(objects.size())},
                                {"tapped_gone", std::to_string(gone)},
                                {"objects_now", std::to_string(foundNow)},
                                {"untapped_playing", std::to_string(untappedPlaying)}});
    // Only a loss after earlier sound is raised as an exception; one that was silent from the
    // start stays a plain event.
    if (run.hadSignal) {
        sentry::captureException("ChosenAppWentSilent", text);
    }
}

// --- a tap that hears nothing -----------------------------------------------------------------------

void SystemAudioSourceCoreTaps::checkDeafTap(WatchdogRun& run)
{
    const std::int64_t now = clock.nowMillis();
    // Moves the start of the silence forward only: a sound older than the last repair must not
    // undo the restart of the count.
    if (const std::int64_t heard = lastSoundMs.load(); heard > run.quietSinceMs) {
        run.quietSinceMs = heard;
        run.deafLimitMs = kDeafTapLimitMs; // sound came back: a new silence is looked at as soon
    }
    const std::int64_t quietMs = now - run.quietSinceMs;
    // These returns leave quietSinceMs alone, so the silence goes on counting while another rule
    // is in charge. On the exact pair the comparison goes first, because a deaf pair calls for a
    // switch to the mixdown and not for the same tap again.
    if (quietMs < run.deafLimitMs || now - lastCallbackMs.load() >= kCallbackFreshMs || rebuildInProgress.load()
        || (deviceTapActive.load() && !pairCompared.load() && !switchedForSilence.load())) {
        return; // not long enough; not called back at all; being rebuilt; the pair check decides first
    }
    std::uint32_t playing = 0;
    if (chosenMode) {
        playing = countChosenDestinations(server, chosenObjectsCopy()).considered;
    } else {
        const DaemonAudioSnapshot census = snapshotDaemonAudioProcesses(server);
        const std::uint32_t excluded = excludedPlayingCount(census, excludedPids);
        // The counts are unsigned: 1 process on the default output less 2 excluded ones would wrap
        // to a huge number, so the result is held at 0.
        playing = census.onDefaultOutputCount > excluded ? census.onDefaultOutputCount - excluded : 0;
    }
    if (playing == 0) {
        run.quietSinceMs = now; // silence is what it should hear
        return;
    }
    QM_LOG_ERROR("MultiCh: the tap has delivered nothing but silence for {:.1f}s while {} process(es) were playing "
                 "to it -- making its taps and streams again",
                 static_cast<double>(quietMs) / 1000.0, playing);
    run.quietSinceMs = now;
    // With no sound coming back, the repairs follow after 1, 2, 4 seconds and so on, and from then
    // on every 64, so a tap that stays silent is not rebuilt without pause.
    run.deafLimitMs = std::min(run.deafLimitMs * 2, kDeafTapLimitCeilingMs);
    requestRebuild(true);
}

// --- path and gain rules --------------------------------------------------------------------------

void SystemAudioSourceCoreTaps::checkPathAndGain(WatchdogRun& run)
{
    const bool onDeviceTap = deviceTapActive.load();
    // A probe of the mixdown kind does not count here, as it raises mixPeak and leaves pairPeak
    // alone.
    const bool pairProbeRuns = probeIsPair.load() && probeAggregate.load() != hal::kNoObject;
    const bool pairCheck = onDeviceTap && !switchedForSilence.load();
    const bool gainCheck = !onDeviceTap && (chosenMode || gainCeiling.load() > 1.0f) && !gainResolved.load();
    const std::int64_t nowMs = clock.nowMillis();
    const std::int64_t lastMs = lastCallbackMs.load();
    // A time of zero means that no callback time is known and cannot count as starvation. The
    // report flag holds the rule back after one rebuild request until the watchdog is started
    // again.
    const bool starved = lastMs != 0 && !starvationReported.load() && nowMs >= lastMs + kNoCallbackLimitMs;
    const bool verdictCheck = switchedForSilence.load() && !verdictRecorded.load();
    // On the stereo mixdown with the pair probe running, the comparison that may promote the
    // capture to the exact pair must still run once the gain has resolved.
    const bool promotionCheck =
        !onDeviceTap && pairProbeRuns && !pairCompared.load() && userPath.load() == kCapturePathAuto;
    // The census asks the server about its processes, so a round with no open question ends before
    // it.
    if (!pairCheck && !gainCheck && !starved && !verdictCheck && !promotionCheck) {
        return;
    }

    const DaemonAudioSnapshot census = snapshotDaemonAudioProcesses(server);
    const std::uint32_t playing = census.outputProcessCount;
    const std::uint32_t excluded = excludedPlayingCount(census, excludedPids);
    const std::uint32_t onDefault = census.onDefaultOutputCount;
    const std::uint32_t elsewhere = census.elsewhereCount;
    const std::string name = deviceNameCopy();

    if (gainCheck && playing > excluded && (onDefault + elsewhere > 0 || chosenMode)) {
        const bool found = resolveMixdownGainFromWatchdog(run.watcher.get());
        // In chosen mode without a playing application there is no evidence to judge the path by,
        // so the remaining rules wait for a later round.
        if (!found && chosenMode) {
            return;
        }
    }

    // Sound on the mixdown after the switch proves that the pair was deaf, and not that everything
    // was silent. The exchange stands last, so the one-time flag is used up only when both other
    // conditions hold.
    if (switchedForSilence.load() && mixHeard.load() && !verdictRecorded.exchange(true)) {
        std::string uid;
        std::int32_t channels = 0;
        {
            std::lock_guard lock(deviceMutex);
            uid = outputDeviceUid;
            channels = outputChannels;
        }
        QM_LOG_ERROR("MultiCh: the global tap is delivering audio the device tap was not -- recording a verdict "
                     "against '{}' ({} ch)",
                     uid, channels);
        recordDeafVerdict(uid, channels);
        reportPathSwitch("deaf_tap_confirmed", name, channels, 0, 0, false);
    }

    // One match could be luck, so clearing the verdict takes two in a row; a failed comparison
    // sets pairMatches back to zero. Since pairCompared stops further comparisons until it is
    // cleared, the second match comes from a later one.
    if (pairCompared.load() && pairMatches.load() >= 2 && !verdictClearChecked.exchange(true)) {
        std::string uid;
        std::int32_t channels = 0;
        {
            std::lock_guard lock(deviceMutex);
            uid = outputDeviceUid;
            channels = outputChannels;
        }
        if (!uid.empty() && hasRecentDeafVerdict(uid, channels)) {
            QM_LOG_INFO("MultiCh: '{}' is delivering audio through the device tap again -- clearing the stored "
                        "verdict",
                        uid);
            clearDeafVerdict(uid, channels);
            reportPathSwitch("verdict_cleared", name, channels, 0, 0, true);
        }
    }

    // Silence from the callback matters only if a program outside the exclusion list is playing: 3
    // playing and 3 excluded is no reason to rebuild.
    if (starved && playing > excluded) {
        QM_LOG_ERROR("MultiCh: no IO callback for {}s while {} non-excluded process(es) were playing -- the tap is "
                     "not delivering at all; rebuilding",
                     kNoCallbackLimitSeconds, playing - excluded);
        reportPathSwitch("tap_starved", name, tapChannels.load(), onDefault, elsewhere, pairCompared.load());
        starvationReported.store(true);
        requestRebuild(true);
        return;
    }

    // Pair versus mix: only where a pair measurement exists (the exact-pair main path, or the pair
    // probe beside the mixdown); elsewhere the pair peak is not measured at all.
    if (!pairCompared.load() && userPath.load() == kCapturePathAuto && (onDeviceTap || pairProbeRuns)) {
        // The raw mix is scaled by the ceiling to the level it would have after compensation. A
        // mix peak of 0.1 with a ceiling of 3.0 counts as 0.3, and the pair must then reach about
        // 0.119.
        const float ceiling = std::max(gainCeiling.load(), 1.0f);
        const double mix = static_cast<double>(ceiling) * mixPeak.load();
        // Without audible sound in the mix there is nothing to compare, and the question stays
        // open for the next round.
        if (mix > kSignalThreshold) {
            const double pair = pairPeak.load();
            const bool keepsUp = pair >= kSlackFactor * mix;
            const double pairDb = decibels(pair);
            const double mixDb = 20.0 * std::log10(mix);
            QM_LOG_INFO("Pair vs mix: exact-pair {:.1f} dBFS, stereo mix {:.1f} dBFS (raw mix x{:.1f}), slack {:.1f} "
                        "dB -- {}",
                        pairDb, mixDb, ceiling, 20.0 * std::log10(kSlackFactor),
                        keepsUp ? "pair keeps up" : "pair is down on the mix");
            // Levels go out as positive whole numbers: -12.3 dBFS is reported as 12.
            reportPathSwitch(keepsUp ? "pair_matches_mix" : "pair_quieter_than_mix", name, tapChannels.load(),
                             std::llround(-pairDb), std::llround(-mixDb), keepsUp);
            if (keepsUp) {
                pairCompared.store(true);
                pairMatches.fetch_add(1);
                writePairVerdict(true);
                // The match is already stored at this point, so a quiet one, say a mix of 0.04,
                // keeps the mixdown for now but still counts as proof for the device.
                if (mix >= kPromotionFloor && !onDeviceTap) {
                    QM_LOG_INFO("Pair vs mix: promoting to the exact-pair tap for this session");
                    mixHeard.store(false);
                    requestExactPair();
                }
                return;
            }
            pairMatches.store(0);
            writePairVerdict(false);
            if (onDeviceTap) {
                QM_LOG_ERROR("Pair vs mix: exact-pair capture is {:.1f} dB under the mix -- falling back to the "
                             "stereo mix. Device '{}'",
                             mixDb - pairDb, name);
                // Cleared before the switch is flagged. A value left from earlier would pass for
                // sound heard after the switch and record a verdict against the device without
                // proof.
                mixHeard.store(false);
                switchedForSilence.store(true);
                requestStereoMix();
                return;
            }
            // The capture is already on the mixdown, so a weaker pair needs no switch; marking it
            // as compared ends the comparison for this run.
            pairCompared.store(true);
        }
    }

    // Without a completed comparison, sound heard by the probe is direct evidence against the
    // pair. If there is no probe, the destinations must do: 2 processes elsewhere and none on the
    // default output justify the switch, 2 elsewhere and 1 on the default do not.
    if (pairCheck && !pairCompared.load()
        && (probeHeard.load()
            || (probeAggregate.load() == hal::kNoObject && elsewhere > 0 && onDefault == 0))) {
        const bool heard = probeHeard.load();
        QM_LOG_ERROR("MultiCh: audio is audible on the global tap and absent from the device tap ({}) -- switching. "
                     "{} process(es) playing, {} to the tapped device, {} elsewhere. Device '{}'",
                     heard ? "measured by the audibility probe" : "inferred from destinations, probe unavailable",
                     playing, onDefault, elsewhere, name);
        reportPathSwitch(heard ? "audible_elsewhere" : "audio_unreachable", name, tapChannels.load(), onDefault,
                         elsewhere, false);
        // Same order as in the comparison above: the old mark must be gone before the verdict rule
        // can look at it.
        mixHeard.store(false);
        switchedForSilence.store(true);
        requestStereoMix();
    }
}

} // namespace quavermint
