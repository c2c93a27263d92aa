// SystemAudioSourceCoreTaps: options, config with its retries, the taps and the aggregate device
// for the system mix and for chosen applications, start, stop and the tear-down order.
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include "platform/apps/DaemonAudioSnapshot.h"
#include "core/pipeline/Check.h"
#include "core/log/Log.h"
#include "core/pipeline/QuavermintError.h"
#include "core/telemetry/Sentry.h"
#include "platform/capture/CoreTapsLimits.h"
#include "platform/capture/OutputDeviceQueries.h"
#include "platform/capture/ProcessExpansion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

namespace quavermint {
namespace {

// The last attempt is not a plain repeat: it reads the format from the aggregate instead of the
// tap, and it accepts a recording that lacks some of the chosen apps.
constexpr int kConfigAttempts = 3;
constexpr const char* kTapName = "QuavermintCaptureDevice";

// Shared by all taps made here. Unmuted means that the tapped applications stay audible while they
// are recorded.
void decorate(hal::TapDescription& description, std::string name)
{
    description.name = std::move(name);
    description.isPrivate = true;
    description.muteBehaviour = hal::MuteBehaviour::unmuted;
}

} // namespace

// --- construction and options ---------------------------------------------------------------------

SystemAudioSourceCoreTaps::SystemAudioSourceCoreTaps(std::shared_ptr<IMediaSink> next)
    : SystemAudioSourceCoreTaps(std::move(next), SystemAudioServices::processDefaults())
{
}

// server and clock are references into what services holds, so services has to be initialised
// before them. The sound server is required and dereferenced at once; a missing clock gets the
// steady one.
SystemAudioSourceCoreTaps::SystemAudioSourceCoreTaps(std::shared_ptr<IMediaSink> next, SystemAudioServices given)
    : services(std::move(given)),
      server(*services.server),
      clock(services.clock != nullptr ? *services.clock : steadyCaptureClock()),
      sink(std::move(next))
{
    // Without a shared state the source gets one of its own, and its name counters are then unique
    // only within this source.
    if (!services.processState) {
        services.processState = std::make_shared<CaptureProcessState>();
    }
}

SystemAudioSourceCoreTaps::~SystemAudioSourceCoreTaps()
{
    // An exception that left a destructor would end the program, so it is logged and the rest of
    // the tear-down still runs.
    try {
        stop();
    } catch (const std::exception& error) {
        QM_LOG_ERROR("SystemAudioSourceCoreTaps: stop threw during destruction: {}", error.what());
    }
    {
        std::lock_guard lock(rebuildMutex);
        // stop() returns at once for a source that was configured but never started, so its taps
        // and aggregate are released here. After a real stop this finds nothing left to do.
        teardownTaps();
    }
    teardownShadowTap();
    // Blocks still queued run now (their reports copy what they need); nothing queued touches the
    // source: stop() waited for the rebuild queue after the listeners and the watchdog were gone.
    rebuildQueue.reset();
    diagQueue.reset();
}

void SystemAudioSourceCoreTaps::setExcludedPids(std::vector<std::int32_t> pids)
{
    // Taps that already exist do not change; the list is read at the next set-up. It is stored
    // without a lock, so set it before config.
    excludedPids = std::move(pids);
}

void SystemAudioSourceCoreTaps::setLevelCompensation(bool on)
{
    levelCompensation.store(on);
}

void SystemAudioSourceCoreTaps::setChosenApps(std::vector<std::int32_t> pids, std::vector<float> gains)
{
    // Even an empty list switches the mode. config then fails instead of quietly recording the
    // whole system mix. Gains pair with pids by index, and a pid without a gain gets 1.0.
    chosenMode = true;
    chosenPids = std::move(pids);
    chosenGains = std::move(gains);
}

void SystemAudioSourceCoreTaps::setAggregateTag(std::string tag)
{
    aggregateTag = std::move(tag);
}

void SystemAudioSourceCoreTaps::setSink(std::shared_ptr<IMediaSink> next)
{
    // Uses callbackMutex, not rebuildMutex, so a sink change does not have to wait for a set-up in
    // progress.
    std::lock_guard lock(callbackMutex);
    sink = std::move(next);
}

AudioDescription SystemAudioSourceCoreTaps::deliveredFormat() const
{
    // set-up holds this lock while it works, so a call made during it waits and gets a complete
    // format, not a half-filled one.
    std::lock_guard lock(rebuildMutex);
    return format;
}

// --- config ---------------------------------------------------------------------------------------

AudioDescription SystemAudioSourceCoreTaps::config()
{
    // A unique_lock, because the lock is given up during the waits between attempts.
    std::unique_lock lock(rebuildMutex);
    for (int attempt = 1; attempt <= kConfigAttempts; ++attempt) {
        const bool last = attempt == kConfigAttempts;
        // 0 means ready, kRetryAction means try again, and any other code ends config at once. If
        // one of two chosen apps has no audio yet, attempts 1 and 2 ask for a retry and attempt 3
        // goes on with the other app.
        const int result = chosenMode ? setupChosenAppsTap(last) : setupAudioTap(last);
        if (result == 0) {
            return format;
        }
        if (result != kRetryAction) {
            QM_LOG_ERROR("setupAudioTap() failed with error: {}", result);
            throw std::runtime_error("Failed to set up audio tap");
        }
        QM_LOG_WARN("setupAudioTap() returned RetryAction, retrying ({}/{})", attempt, kConfigAttempts);
        // Sleeping with the lock held would block deliveredFormat and stop for the whole wait.
        lock.unlock();
        clock.sleepFor(kRetryWait);
        lock.lock();
    }
    // An attempt that asked for a retry can leave its taps in place, because normally the next
    // attempt clears them. After the last one nobody else would.
    teardownTaps();
    if (chosenMode) {
        throw std::runtime_error("None of the selected apps could be recorded. Check that they are running and "
                                 "playing audio, then try again.");
    }
    throw std::runtime_error("Exceeded maximum retries to set up audio tap");
}

// Set-up changes the rate and channel count after reading them, so the derived sizes are computed
// again here: 2 channels of 32 bits give 8 bytes per frame, and at 48000 Hz 384000 bytes per
// second. The rate is also kept in an atomic for readers without rebuildMutex.
void SystemAudioSourceCoreTaps::setFormat(const AudioDescription& description)
{
    format = description;
    format.blockAlign = format.channels * format.bitsPerSample / 8;
    format.byteRate = format.sampleRate * format.blockAlign;
    formatRate.store(format.sampleRate, std::memory_order_release);
}

// Asks the tap itself, before any aggregate rate is applied. A failed read throws; setupAudioTap
// turns that into a retry.
AudioDescription SystemAudioSourceCoreTaps::getAudioPropertiesFromStreamFormat(hal::ObjectId tap) const
{
    hal::StreamFormat stream;
    checkOSStatus(hal::code(server.getStreamFormat(tap, hal::globalAddress(hal::Selector::tapFormat), stream)),
                  "Failed to get stream format from audio object");
    AudioDescription description;
    description.sampleRate = static_cast<std::uint32_t>(stream.sampleRate);
    description.channels = stream.channels;
    description.bitsPerSample = stream.bitsPerChannel;
    description.sampleFormat = stream.sampleType == hal::SampleType::floatingPoint ? SampleFormat::Float
        : stream.sampleType == hal::SampleType::signedInteger                     ? SampleFormat::SignedInt
                                                                                   : static_cast<SampleFormat>(2);
    description.blockAlign = description.channels * description.bitsPerSample / 8;
    description.byteRate = description.sampleRate * description.blockAlign;
    QM_LOG_INFO("Audio properties: rate={} ch={} bits={}", description.sampleRate, description.channels,
                description.bitsPerSample);
    return description;
}

// The aggregate delivers its taps in its input scope: one input stream per tap.
AudioDescription SystemAudioSourceCoreTaps::readAggregateFormat(hal::ObjectId device) const
{
    // Each of the three reads throws on failure. They supply the rate, the channel total and the
    // sample layout, which the device does not report in one property.
    double rate = 0.0;
    checkOSStatus(hal::code(server.getFloat64(device, hal::globalAddress(hal::Selector::nominalSampleRate), rate)),
                  "Failed to get sample rate");
    hal::BufferLayout layout;
    checkOSStatus(
        hal::code(server.getBufferLayout(device, hal::inputAddress(hal::Selector::streamConfiguration), layout)),
        "Failed to get stream configuration");
    hal::StreamFormat stream;
    checkOSStatus(hal::code(server.getStreamFormat(device, hal::inputAddress(hal::Selector::streamFormat), stream)),
                  "Failed to get stream format");
    AudioDescription description;
    description.sampleRate = static_cast<std::uint32_t>(rate);
    // The total runs over all input buffers, so it describes a single tap only while the aggregate
    // holds just one, as it does for the system mix.
    description.channels = layout.totalChannels();
    description.bitsPerSample = stream.bitsPerChannel;
    description.sampleFormat =
        stream.sampleType == hal::SampleType::floatingPoint ? SampleFormat::Float : SampleFormat::SignedInt;
    description.blockAlign = description.channels * description.bitsPerSample / 8;
    description.byteRate = description.sampleRate * description.blockAlign;
    return description;
}

// Keeps the order of the pids but can return fewer objects: zero pids are skipped silently and
// untranslatable ones are left out, so one process without an audio object does not fail the
// capture.
std::vector<hal::ObjectId> SystemAudioSourceCoreTaps::translateToProcessObjects(const std::vector<std::int32_t>& pids,
                                                                              bool logged) const
{
    std::vector<hal::ObjectId> objects;
    for (const std::int32_t pid : pids) {
        if (pid == 0) {
            continue;
        }
        hal::ObjectId object = hal::kNoObject;
        const hal::Status status = server.translatePidToProcessObject(pid, object);
        if (status != hal::Status::ok || object == hal::kNoObject) {
            if (logged) {
                QM_LOG_WARN("FP: failed to translate PID {} to a process object (status={}); leaving it out of the "
                            "exclude list",
                            pid, status);
            }
            continue;
        }
        objects.push_back(object);
        if (logged) {
            QM_LOG_INFO("FP: translated PID {} → process object {}, excluding from tap", pid, object);
        }
    }
    return objects;
}

std::pair<std::string, std::string> SystemAudioSourceCoreTaps::nextAggregateNames()
{
    // fetch_add hands each caller a different number even when sources sharing the state run at
    // once. With pid 4211, counter 0 and tag "mix" the name is "QuavermintCaptureDevice-mix" and
    // the UID "com.quavermint.CaptureDevice.4211.0.mix".
    const std::uint32_t counter = services.processState->aggregateCounter.fetch_add(1);
    std::string uid = fmt::format("com.quavermint.CaptureDevice.{}.{}", services.selfPid, counter);
    if (aggregateTag.empty()) {
        return {kTapName, uid};
    }
    return {fmt::format("{}-{}", kTapName, aggregateTag), fmt::format("{}.{}", uid, aggregateTag)};
}

void SystemAudioSourceCoreTaps::logOutputStreams(hal::ObjectId device) const
{
    // For the log only: a failed list read skips the line, and a failed stream read prints the
    // initial values, such as start=0.
    hal::ObjectList streams;
    if (server.getObjectList(device, hal::outputAddress(hal::Selector::streams), streams) != hal::Status::ok) {
        return;
    }
    std::string text;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        std::uint32_t start = 0;
        server.getUInt32(streams[i], hal::globalAddress(hal::Selector::startingChannel), start);
        hal::StreamFormat stream;
        server.getStreamFormat(streams[i], hal::globalAddress(hal::Selector::streamFormat), stream);
        text += fmt::format(" [{}: start={} ch={}]", i, start, stream.channels);
    }
    QM_LOG_INFO("MultiCh: output has {} stream(s){}", streams.size(), text);
}

// --- the system mix -------------------------------------------------------------------------------

int SystemAudioSourceCoreTaps::setupAudioTap(bool lastAttempt)
{
    // Clears what an earlier attempt or configuration left, so each set-up starts from nothing and
    // the ids stored below overwrite no live object.
    teardownTaps();

    // A copy, so that the daemon pids found below are looked up afresh at each set-up and do not
    // pile up in excludedPids.
    std::vector<std::int32_t> pids = excludedPids;
    for (const std::uint32_t pid : snapshotDaemonAudioProcesses(server).daemonPids) {
        pids.push_back(static_cast<std::int32_t>(pid));
        QM_LOG_INFO("Capture-conflict process pid={} excluded from tap to prevent doubled/echoed capture (e.g. "
                    "Rogue Amoeba arkaudiod)",
                    pid);
    }
    const std::vector<hal::ObjectId> exclude = translateToProcessObjects(pids, true);
    QM_LOG_INFO("FP: tap exclude list size = {} (from {} chain PIDs)", exclude.size(), pids.size());

    // Back to the values of a plain stereo tap: channels 0 and 1 of two, unit gain. Without this,
    // a move from a multichannel output to a stereo one would keep the old pair and ceiling.
    deviceTapActive.store(false);
    mixdownGain.store(1.0f);
    gainResolved.store(false);
    gainCeiling.store(1.0f);
    tapChannels.store(2);
    pairLeft.store(0);
    pairRight.store(1);

    const CapturePlan plan = planCapturePath();
    const hal::TapCapabilities capabilities = server.tapCapabilities();
    std::optional<hal::TapDescription> deviceDescription;
    hal::ObjectId device = hal::kNoObject;
    if (plan.exactPair) {
        // A device tap is addressed by the output's UID. When that cannot be read, no device
        // description is made and the global tap below takes over.
        if (const std::optional<std::string> uid = copyDefaultOutputDeviceUID(server)) {
            try {
                // The id serves only the name and the stream log, so a failed query does not stop
                // the exact-pair tap, which needs just the UID.
                device = getDefaultOutputDevice(server);
            } catch (const std::exception&) {
                device = hal::kNoObject;
            }
            pairLeft.store(plan.left);
            pairRight.store(plan.right);
            if (capabilities.deviceStreamExcluding) {
                deviceDescription = hal::TapDescription::deviceStreamExcluding(
                    exclude, *uid, static_cast<std::uint32_t>(plan.stream));
            } else {
                QM_LOG_WARN("MultiCh: this sound server has no device tap; falling back to the global stereo "
                            "tap with gain compensation");
            }
            const std::string name = deviceDisplayName(server, device);
            {
                std::lock_guard lock(deviceMutex);
                deviceName = name.empty() ? "unknown" : truncateUtf8(name, kMaxDeviceNameBytes);
                deviceLabel = fmt::format("{} [{}]", deviceName, *uid);
            }
            // The peak measurements start over for the new tap, so levels gathered on an earlier
            // device do not count for this one.
            signalFrames = 0;
            pairPeaks.fill(0.0f);
            readPairPeak = 0.0f;
            pairScanDone.store(false);
            QM_LOG_INFO("MultiCh: default output '{}' {} ch -> exact-pair tap on stream {} ch {}+{}",
                        fmt::format("{} [{}]", name.empty() ? "unknown" : name, *uid), plan.channels, plan.stream,
                        pairLeft.load(), pairRight.load());
            if (device != hal::kNoObject) {
                logOutputStreams(device);
            }
        }
    }

    hal::ObjectId tap = hal::kNoObject;
    hal::Status status = hal::Status::ok;
    hal::TapDescription used;
    if (deviceDescription) {
        used = *deviceDescription;
        decorate(used, kTapName);
        status = server.createProcessTap(used, tap);
        // An ok status without an id also counts as a failure, since later steps could neither use
        // nor destroy such a tap.
        if (status != hal::Status::ok || tap == hal::kNoObject) {
            QM_LOG_WARN("MultiCh: device tap creation failed (status={}); falling back to global tap + gain", status);
            tap = hal::kNoObject;
        } else {
            deviceTapActive.store(true);
        }
    }
    if (!deviceTapActive.load()) {
        // used is overwritten along with the tap because the aggregate below finds its tap by
        // used.uuid; keeping the failed device description would point it at a tap that does not
        // exist.
        used = hal::TapDescription::stereoGlobalExcluding(exclude);
        decorate(used, kTapName);
        status = server.createProcessTap(used, tap);
    }
    if (plan.channels >= 3 && !plan.audioElsewhere) {
        // Integer division counts whole stereo pairs: 8 channels give 4.0, 6 give 3.0 and 3 give
        // 1.0. This is only a ceiling; mixdownGain itself is still 1.0 at this point.
        gainCeiling.store(static_cast<float>(plan.channels / 2));
    }
    // status belongs to the last creation tried, so a failed device tap alone does not throw here.
    // An error status is final, while an ok status without an id leads to a retry.
    checkOSStatus(hal::code(status), "Failed to create process tap");
    if (tap == hal::kNoObject) {
        return kRetryAction;
    }
    // Stored before the next step that can throw, so that teardownTaps can find and destroy the
    // tap if the aggregate fails.
    globalTap = tap;

    const auto [aggregateName, aggregateUid] = nextAggregateNames();
    hal::AggregateDeviceDescription aggregate;
    aggregate.name = aggregateName;
    aggregate.uid = aggregateUid;
    aggregate.isPrivate = true;
    aggregate.tapAutoStart = false;
    aggregate.taps = {{used.uuid, true}};
    hal::ObjectId created = hal::kNoObject;
    status = server.createAggregateDevice(aggregate, created);
    checkOSStatus(hal::code(status), "Failed to create aggregate device");
    aggregateDevice.store(created, std::memory_order_release);

    // The device tap carries the output device's own stream, so the aggregate is set to that
    // device's rate. A refusal is only logged, because the rate actually in force is read back
    // further down.
    if (deviceTapActive.load()) {
        double deviceRate = 0.0;
        try {
            deviceRate = nominalSampleRate(server, getDefaultOutputDevice(server));
        } catch (const std::exception&) {
            deviceRate = 0.0;
        }
        if (deviceRate > 0.0) {
            const hal::Status set = server.setFloat64(created, hal::globalAddress(hal::Selector::nominalSampleRate),
                                                      deviceRate);
            if (set != hal::Status::ok) {
                QM_LOG_WARN("MultiCh: could not set aggregate to device rate {:.0f} Hz (status={})", deviceRate, set);
            }
        }
    }

    AudioDescription description;
    // Earlier attempts ask the tap, where a failure costs just another try. The last one asks the
    // aggregate instead, and a failure there throws out of config.
    if (lastAttempt) {
        description = readAggregateFormat(created);
    } else {
        try {
            description = getAudioPropertiesFromStreamFormat(globalTap);
        } catch (const std::exception& error) {
            QM_LOG_WARN("getAudioPropertiesFromStreamFormat threw: {}", error.what());
            return kRetryAction;
        }
    }
    const double aggregateRate = nominalSampleRate(server, created);
    if (aggregateRate > 0.0 && static_cast<std::uint32_t>(aggregateRate) != description.sampleRate) {
        QM_LOG_INFO("Rate: aggregate delivers {} Hz but tap format reported {} Hz — using aggregate rate",
                    static_cast<std::uint32_t>(aggregateRate), description.sampleRate);
    }
    // The aggregate's rate wins because the samples arrive at that rate. If the tap said 44100
    // while 48000 frames came each second, every second of sound would be labelled as about 1.09
    // seconds and play slow and low.
    if (aggregateRate > 0.0) {
        description.sampleRate = static_cast<std::uint32_t>(aggregateRate);
    }

    if (deviceTapActive.load()) {
        const auto channels = static_cast<std::int32_t>(description.channels);
        // At this point channels is still the width of the raw stream. It is kept for picking out
        // the pair before the delivered format is set to stereo below.
        tapChannels.store(channels);
        // The plan's pair may not fit the stream that was really delivered. Pair 2/3 is fine in 8
        // channels, becomes 0/1 in a stereo stream and 0/0 in a mono one, so neither index runs
        // past a frame.
        if (pairLeft.load() >= channels || pairRight.load() >= channels) {
            QM_LOG_WARN("MultiCh: extract idx {}/{} out of range for {}-ch tap; using 0/1", pairLeft.load(),
                        pairRight.load(), channels);
            pairLeft.store(0);
            pairRight.store(channels > 1 ? 1 : 0);
        }
        description.channels = 2;
    }
    // Comes after the rate and channel changes, because the frame size and byte rate are derived
    // from them.
    setFormat(description);

    if (deviceTapActive.load()) {
        QM_LOG_INFO("MultiCh: device tap active — {}-ch stream → stereo @ {} Hz (extract ch {}+{})",
                    tapChannels.load(), format.sampleRate, pairLeft.load(), pairRight.load());
    } else if (gainCeiling.load() != 1.0f) {
        // The decibel figure is 20 * log10 of the factor, so a ceiling of 4.0 is logged as +12.0
        // dB.
        const float ceiling = gainCeiling.load();
        QM_LOG_INFO("MultiCh: global-tap fallback, {:.1f}x gain (+{:.1f} dB) @ {} Hz", ceiling,
                    20.0 * std::log10(ceiling), format.sampleRate);
    }
    resolveMixdownGain(true, nullptr);
    wakeDeafTapWatchdog();
    return 0;
}

// --- chosen applications --------------------------------------------------------------------------

int SystemAudioSourceCoreTaps::setupChosenAppsTap(bool lastAttempt)
{
    // Building can throw after several taps exist. They are destroyed here at once, and the
    // original exception goes on to config's caller.
    try {
        return buildChosenAppsTap(lastAttempt);
    } catch (...) {
        QM_LOG_ERROR("ChosenApps: setup threw - destroying the taps it had already created");
        teardownTaps();
        throw;
    }
}

int SystemAudioSourceCoreTaps::buildChosenAppsTap(bool lastAttempt)
{
    // Comes before the tear-down, so a refused call leaves existing taps alone. An empty choice is
    // an error and never widens to the system mix.
    if (chosenPids.empty()) {
        QM_LOG_ERROR("ChosenApps: no applications were given, refusing to capture");
        return 2;
    }
    teardownTaps();
    const CapturePlan plan = planCapturePath();
    tapGains.clear();
    chosenTaps.clear();
    // teardownTaps does not touch this list or chosenObjects, so both are emptied here; otherwise
    // a retry would count the apps missing from the previous attempt again.
    missing.clear();
    {
        std::lock_guard lock(processObjectsMutex);
        chosenObjects.clear();
    }

    const std::optional<std::string> outputUid =
        plan.exactPair ? copyDefaultOutputDeviceUID(server) : std::optional<std::string>();
    // Decided once for all apps, so every tap in the aggregate has the same layout and one channel
    // pair fits them all.
    const bool useDeviceTaps = plan.exactPair && outputUid && server.tapCapabilities().deviceStreamOfProcesses;
    if (plan.exactPair && !useDeviceTaps) {
        QM_LOG_WARN("ChosenApps: no per-process device-tap initialiser on this system; using the stereo mixdown "
                    "with gain compensation");
    }

    std::vector<hal::AggregateTap> taps;
    for (std::size_t i = 0; i < chosenPids.size(); ++i) {
        const std::int32_t pid = chosenPids[i];
        std::vector<hal::ObjectId> objects = expandPidToAudioProcesses(server, *services.processes, pid);
        hal::ObjectId translated = hal::kNoObject;
        // Adds the server's own object for the pid when the walk through the process list did not
        // return it. The search keeps the object from being listed twice in one tap.
        if (server.translatePidToProcessObject(pid, translated) == hal::Status::ok && translated != hal::kNoObject
            && std::find(objects.begin(), objects.end(), translated) == objects.end()) {
            objects.push_back(translated);
        }
        if (objects.empty()) {
            QM_LOG_WARN("ChosenApps: PID {} has no active audio session yet", pid);
            // One silent app does not end the loop. It is noted, and the check after the loop
            // decides between a retry and going on without it.
            missing.push_back(pid);
            continue;
        }
        if (objects.size() > 1) {
            QM_LOG_INFO("ChosenApps: PID {} expands to {} audio processes", pid, objects.size());
        }
        hal::TapDescription description = useDeviceTaps
            ? hal::TapDescription::deviceStreamOfProcesses(objects, *outputUid, static_cast<std::uint32_t>(plan.stream))
            : hal::TapDescription::stereoMixdownOfProcesses(objects);
        decorate(description, fmt::format("QuavermintApp{}", static_cast<std::uint32_t>(pid)));
        hal::ObjectId tap = hal::kNoObject;
        const hal::Status status = server.createProcessTap(description, tap);
        // The aggregate refers to taps by uuid, so a tap without one is of no use. It is destroyed
        // right here because it is not yet in chosenTaps, where teardownTaps would find it.
        if (status != hal::Status::ok || tap == hal::kNoObject || description.uuid.empty()) {
            QM_LOG_ERROR("ChosenApps: could not create a tap for PID {} (status={})", pid, status);
            if (tap != hal::kNoObject) {
                server.destroyProcessTap(tap);
            }
            missing.push_back(pid);
            continue;
        }
        chosenTaps.push_back(tap);
        {
            std::lock_guard lock(processObjectsMutex);
            chosenObjects.insert(chosenObjects.end(), objects.begin(), objects.end());
        }
        // The gain is looked up by the app's index but stored by the tap's, so tapGains,
        // chosenTaps and taps stay aligned. With gains 0.5, 0.8 and 1.2 and the second app
        // missing, tapGains becomes 0.5, 1.2.
        tapGains.push_back(i < chosenGains.size() ? chosenGains[i] : 1.0f);
        taps.push_back({description.uuid, true});
        QM_LOG_INFO("ChosenApps: PID {} -> {} process object(s), tap {}", pid, objects.size(), tap);
    }

    // Asks for a retry even on the last attempt; config then runs out of attempts and throws its
    // message about the selected apps.
    if (chosenTaps.empty()) {
        QM_LOG_ERROR("ChosenApps: none of the {} chosen app(s) could be tapped", chosenPids.size());
        return kRetryAction;
    }
    // The taps made so far stay until the next attempt, which begins by tearing them down.
    if (!missing.empty() && !lastAttempt) {
        QM_LOG_WARN("ChosenApps: only {} of {} chosen app(s) are tappable, retrying", chosenTaps.size(),
                    chosenPids.size());
        return kRetryAction;
    }
    if (!missing.empty()) {
        QM_LOG_ERROR("ChosenApps: proceeding with {} of {} chosen app(s) - {} could not be tapped and will be "
                     "MISSING from this recording",
                     chosenTaps.size(), chosenPids.size(), missing.size());
    }

    const auto [aggregateName, aggregateUid] = nextAggregateNames();
    hal::AggregateDeviceDescription aggregate;
    aggregate.name = aggregateName;
    aggregate.uid = aggregateUid;
    aggregate.isPrivate = true;
    aggregate.tapAutoStart = false;
    // One aggregate carries all the app taps in the order they were created, which is also the
    // order of tapGains.
    aggregate.taps = std::move(taps);
    hal::ObjectId created = hal::kNoObject;
    const hal::Status status = server.createAggregateDevice(aggregate, created);
    if (status != hal::Status::ok || created == hal::kNoObject) {
        QM_LOG_ERROR("ChosenApps: aggregate device creation failed (status={})", status);
        teardownTaps();
        if (!lastAttempt) {
            return kRetryAction;
        }
        // checkOSStatus would let an ok status through, so a success without a device id is passed
        // on as unspecified to make sure this throws and nothing below runs without a device.
        checkOSStatus(status == hal::Status::ok ? hal::code(hal::Status::unspecified) : hal::code(status),
                      "Could not create the audio device for the selected apps");
    }
    aggregateDevice.store(created, std::memory_order_release);

    double deviceRate = 0.0;
    try {
        deviceRate = nominalSampleRate(server, getDefaultOutputDevice(server));
    } catch (const std::exception&) {
        deviceRate = 0.0;
    }
    // Done on both paths here, unlike the system mix, which does it only for a device tap. A
    // refusal is harmless to the format, since the rate is read back below.
    if (deviceRate > 0.0
        && server.setFloat64(created, hal::globalAddress(hal::Selector::nominalSampleRate), deviceRate)
            != hal::Status::ok) {
        QM_LOG_WARN("ChosenApps: could not set aggregate to device rate {:.0f} Hz", deviceRate);
    }

    // The first tap stands for all, because all were created in the same way. Its channel count is
    // replaced, since what goes out is stereo whatever the width of the tapped stream.
    AudioDescription description = getAudioPropertiesFromStreamFormat(chosenTaps.front());
    description.channels = 2;
    const double aggregateRate = nominalSampleRate(server, created);
    if (aggregateRate > 0.0) {
        description.sampleRate = static_cast<std::uint32_t>(aggregateRate);
    }
    setFormat(description);

    deviceTapActive.store(useDeviceTaps);
    mixdownGain.store(1.0f);
    gainResolved.store(false);
    if (useDeviceTaps) {
        pairLeft.store(plan.left);
        pairRight.store(plan.right);
        // An exact-pair tap takes the two channels as they are played, with no mixdown to make up
        // for, so the ceiling stays at 1.0.
        gainCeiling.store(1.0f);
        QM_LOG_INFO("ChosenApps: {}-channel default output, exact-pair taps on stream {} ch {}+{} (no mixdown "
                    "correction)",
                    plan.channels, plan.stream, plan.left, plan.right);
    } else {
        pairLeft.store(0);
        pairRight.store(1);
        // The planned gain is only the upper limit for now; mixdownGain was set to 1.0 above and
        // is left for resolveMixdownGain to settle.
        gainCeiling.store(plan.mixdownGain);
        if (plan.mixdownGain > 1.0f) {
            QM_LOG_INFO("ChosenApps: {}-channel default output, mixdown correction candidate x{:.1f} ({:+.1f} dB), "
                        "applied once the census places the app",
                        plan.channels, plan.mixdownGain, 20.0 * std::log10(plan.mixdownGain));
        }
    }
    QM_LOG_INFO("ChosenApps: {} app tap(s) in the aggregate on the {} path @ {} Hz", chosenTaps.size(),
                useDeviceTaps ? "exact-pair" : "stereo-mixdown", format.sampleRate);
    resolveMixdownGain(true, nullptr);
    wakeDeafTapWatchdog();
    return 0;
}

// --- start, stop, tear-down -----------------------------------------------------------------------

void SystemAudioSourceCoreTaps::start()
{
    // The exchange lets just one caller through, so a second start while running creates no second
    // IO proc.
    if (running.exchange(true)) {
        return;
    }
    try {
        std::lock_guard lock(rebuildMutex);
        checkCondition(aggregateDevice.load() != hal::kNoObject, "Audio tap not configured. Call config() first.");
        makeQueues();
        discardInput.store(false);
        const float gain = mixdownGain.load();
        // Both ends of the ramp are the current gain, so the recording opens at that level instead
        // of fading in from a value left by an earlier run.
        gainRamp = GainRamp{gain, gain, 0.0f, 0};
        // Sized here so that the IO callback allocates only when a device hands in larger buffers.
        scratch.reserve(8192);
        mixBuffer.reserve(8192);
        pairBuffer.reserve(8192);
        // The callback captures a raw this, so the IO proc has to be destroyed before the source
        // goes away; teardownTaps does that ahead of everything else.
        checkOSStatus(hal::code(server.createIoProc(
                          aggregateDevice.load(),
                          [this](hal::ObjectId, const hal::IoTimes& times, const hal::BufferList* input) {
                              audioCaptureCallback(times, input);
                          },
                          ioProc)),
                      "Failed to create IOProcID");
        const hal::Status status = server.startDevice(aggregateDevice.load(), ioProc);
        // Tested before the general failure because a timeout is also not ok. Its own exception
        // type lets the caller tell a hanging device from a refused start.
        if (status == hal::Status::timedOut) {
            QM_LOG_ERROR("Failed to start audio device: timed out (0x{:x})", hal::code(status));
            throw AggregateDeviceTimeoutError("Failed to start audio device: timed out", hal::code(status));
        }
        if (status != hal::Status::ok) {
            QM_LOG_ERROR("Failed to start audio device: status 0x{:x}", static_cast<std::uint32_t>(hal::code(status)));
            throw std::runtime_error("Failed to start audio device");
        }
    } catch (...) {
        // A failed start does not count as running, so a later stop() returns at once and the
        // destructor's own teardownTaps releases what was made.
        running.store(false);
        throw;
    }
    // Set only after the device has really started, since stop() uses it to decide whether there
    // is anything to halt on the device.
    ioStarted.store(true);
    installDefaultOutputListener();
    installStereoPairListener();
    startDeafTapWatchdog();
}

void SystemAudioSourceCoreTaps::stop()
{
    if (!running.exchange(false)) {
        return;
    }
    // The watchdog and the listeners go first, before the lock is taken, so that nothing asks for
    // a rebuild that would create new taps after the tear-down below.
    stopDeafTapWatchdog();
    removeDefaultOutputListener();
    removeStereoPairListener();

    hal::Status stopStatus = hal::Status::ok;
    {
        std::lock_guard lock(rebuildMutex);
        const hal::ObjectId device = aggregateDevice.load();
        // The status is kept rather than thrown, so a device that refuses to stop still gets its
        // IO proc, aggregate and taps destroyed.
        if (ioStarted.exchange(false) && device != hal::kNoObject) {
            stopStatus = server.stopDevice(device, ioProc);
        }
        // Raised before the tear-down begins and lowered again only by the next start.
        discardInput.store(true);
        teardownTaps();
    }
    if (stopStatus != hal::Status::ok) {
        char text[160];
        std::snprintf(text, sizeof text, "Stopping the audio device failed during teardown: status=%d (0x%08X)",
                      hal::code(stopStatus), static_cast<unsigned>(hal::code(stopStatus)));
        QM_LOG_ERROR("{}; continuing teardown", text);
        // Reported after the lock is released, so logging and telemetry do not hold up anyone
        // waiting for rebuildMutex.
        sentry::captureException("AudioDeviceStopError", text);
    }
}

void SystemAudioSourceCoreTaps::teardownTaps()
{
    // Takes things down in reverse order of creation: the IO proc runs on the aggregate and the
    // aggregate reads the taps, so each goes before what it depends on. Call with rebuildMutex
    // held. Ids are cleared as they are released, so a second call does nothing.
    const hal::ObjectId device = aggregateDevice.load();
    if (ioProc != hal::kNoIoProc) {
        // Needs the aggregate's id, which is why the device is read first and destroyed only
        // afterwards.
        server.destroyIoProc(device, ioProc);
        ioProc = hal::kNoIoProc;
    }
    if (device != hal::kNoObject) {
        server.destroyAggregateDevice(device);
        aggregateDevice.store(hal::kNoObject, std::memory_order_release);
    }
    if (globalTap != hal::kNoObject) {
        server.destroyProcessTap(globalTap);
        globalTap = hal::kNoObject;
    }
    for (const hal::ObjectId tap : chosenTaps) {
        if (tap != hal::kNoObject) {
            server.destroyProcessTap(tap);
        }
    }
    chosenTaps.clear();
    // Cleared together with chosenTaps, because the two lists are matched by index.
    tapGains.clear();
}

} // namespace quavermint
