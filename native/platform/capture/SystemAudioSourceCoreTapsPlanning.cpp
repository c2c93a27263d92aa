// SystemAudioSourceCoreTaps: planning the capture path (exact pair or stereo mixdown), deciding the
// mixdown gain, and the probe tap that runs beside the main path so the two can be compared.
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include "platform/apps/DaemonAudioSnapshot.h"
#include "core/log/Log.h"
#include "core/util/CapturePathPreferences.h"
#include "platform/capture/AtomicPeak.h"
#include "platform/capture/CapturePathFiles.h"
#include "platform/capture/CoreTapsLimits.h"
#include "platform/capture/DestinationCounts.h"
#include "platform/capture/OutputDeviceQueries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace quavermint {
namespace {

// Used in this file only to fill in the log text of planCapturePath; whether a stored verdict
// still counts is the answer of hasRecentDeafVerdict.
constexpr int kVerdictRetestHours = 24;

const char* pathWord(std::uint32_t path)
{
    return path == kCapturePathPair ? "pair" : path == kCapturePathMix ? "mix" : "auto";
}

// Turns the exception of the device query into kNoObject, so that planning and the probe can carry
// on with defaults when no output device can be named.
hal::ObjectId defaultOutputOrNone(const hal::ISoundServer& server)
{
    try {
        return getDefaultOutputDevice(server);
    } catch (const std::exception&) {
        return hal::kNoObject;
    }
}

// Channel numbers count within the stream, not across the whole device. The defaults, the first
// two channels of stream 0, stand as they are when setupShadowTap finds no device to ask.
struct PairPlace {
    std::int32_t stream = 0;
    std::int32_t left = 0;
    std::int32_t right = 1;
};

// Where the device's preferred stereo pair lies among its output streams.
PairPlace locatePreferredPair(const hal::ISoundServer& server, hal::ObjectId device)
{
    const StereoChannels preferred = preferredStereoChannels(server, device);
    const ChannelLocation left = locateOutputChannel(server, device, preferred.left);
    const ChannelLocation right = locateOutputChannel(server, device, preferred.right);
    // A device tap is described by one stream index, so both channels must come from the same
    // stream. The left channel picks it, and its right-hand neighbour is taken for now: left at
    // stream 0 channel 0 with right at stream 1 channel 0 ends as stream 0, channels 0 and 1.
    PairPlace place{left.stream, left.channel, left.channel + 1};
    if (left.stream == right.stream) {
        place.right = right.channel;
    } else {
        QM_LOG_WARN("MultiCh: preferred channels span streams (L={},R={}); using stream {} ch {}+{}", left.stream,
                    right.stream, place.stream, place.left, place.right);
    }
    return place;
}

} // namespace

// Hands out a copy so that callers can put slow server queries to each object without holding
// processObjectsMutex.
std::vector<hal::ObjectId> SystemAudioSourceCoreTaps::chosenObjectsCopy() const
{
    std::lock_guard lock(processObjectsMutex);
    return chosenObjects;
}

std::string SystemAudioSourceCoreTaps::deviceNameCopy() const
{
    std::lock_guard lock(deviceMutex);
    return deviceName;
}

// --- planning -------------------------------------------------------------------------------------

CapturePlan SystemAudioSourceCoreTaps::planCapturePath()
{
    CapturePlan plan;
    plan.channels = getDefaultOutputChannelCount(server);
    // For stereo or narrower devices the UID stays empty, and that empty value is stored in
    // outputDeviceUid below. resolveMixdownGain relies on it: an empty UID never matches a
    // remembered gain.
    if (plan.channels > 2) {
        if (const std::optional<std::string> uid = copyDefaultOutputDeviceUID(server)) {
            plan.deviceUid = truncateUtf8(*uid, kMaxUidBytes);
        }
    }
    const hal::ObjectId device = defaultOutputOrNone(server);
    const std::string name = deviceDisplayName(server, device);
    {
        // These four fields change together under deviceMutex, so a reader taking the same lock
        // cannot pair the UID of one device with the channel count of another.
        std::lock_guard lock(deviceMutex);
        outputDeviceUid = plan.deviceUid;
        outputChannels = std::max(plan.channels, 0);
        outputDevice = device;
        deviceName = name.empty() ? "unknown" : truncateUtf8(name, kMaxDeviceNameBytes);
    }
    // Integer division gives one step per channel pair: 6 channels give 3.0, 8 give 4.0, and 7
    // give 3.0 as well. One or two channels need no make-up gain and get 1.0.
    plan.mixdownGain = plan.channels < 3 ? 1.0f : static_cast<float>(plan.channels / 2);

    // The exchange lets exactly one plan see false for this process state. That first plan ignores
    // a stored deaf verdict and merely logs it, which gives the exact pair a new trial; later
    // plans honour the verdict.
    const bool plannedBefore = services.processState->planned.exchange(true);
    if (plan.channels > 2) {
        if (plannedBefore) {
            plan.verdictHonoured = hasRecentDeafVerdict(plan.deviceUid, plan.channels);
        } else if (hasRecentDeafVerdict(plan.deviceUid, plan.channels)) {
            QM_LOG_INFO("MultiCh: '{}' has a stored deaf verdict, but this is the first capture since launch -- "
                        "re-testing the exact pair",
                        plan.deviceUid);
        }
    }
    // Key for seenOnce: the same device name with another channel count is a separate case and may
    // be reported again.
    const std::string detail = name + "/" + std::to_string(plan.channels);
    if (plan.verdictHonoured) {
        QM_LOG_WARN("MultiCh: '{}' ({} ch) is on record as delivering silence through the exact pair -- starting on "
                    "the stereo mixdown. Re-tested after {} h.",
                    plan.deviceUid, plan.channels, kVerdictRetestHours);
        if (seenOnce("path-verdict", detail)) {
            reportPathSwitch("verdict_honoured", name, plan.channels, 0, 0, false);
        }
    }
    if (plan.channels > 2) {
        const DaemonAudioSnapshot census = snapshotDaemonAudioProcesses(server);
        // True only if every counted destination is another device. With 2 processes elsewhere and
        // 1 on the default output it stays false, because the exact pair would still hear that
        // one.
        plan.audioElsewhere = census.elsewhereCount > 0 && census.onDefaultOutputCount == 0;
        if (plan.audioElsewhere) {
            QM_LOG_WARN("MultiCh: {} playing process(es) are rendering to a DIFFERENT device than the default output "
                        "-- the exact pair would record silence, using the stereo mixdown instead",
                        census.elsewhereCount);
            if (seenOnce("path-elsewhere", detail)) {
                reportPathSwitch("audio_elsewhere", name, plan.channels, census.onDefaultOutputCount,
                                 census.elsewhereCount, false);
            }
        }
    }
    // Without a UID there is nothing to look a stored result up by, so such a device cannot count
    // as proven.
    const bool proven = !plan.deviceUid.empty() && pairProven(plan.deviceUid, plan.channels);
    plan.userPath = userCapturePathFor(plan.deviceUid, plan.channels);
    // Published for the watchdog, which starts the probe and compares levels only while this is
    // kCapturePathAuto.
    userPath.store(plan.userPath);
    if (plan.userPath != kCapturePathAuto) {
        QM_LOG_INFO("MultiCh: capture path for '{}' ({} ch) is set by the user to '{}' -- no probe, no comparison",
                    plan.deviceUid, plan.channels, pathWord(plan.userPath));
    }

    if (plan.userPath == kCapturePathMix) {
        return plan;
    }
    // The exact pair needs one reason in favour: the user's choice, an earlier proof, or level
    // compensation being on. Two channels or fewer, or forceStereoMix, then rule it out even when
    // the user asked for the pair.
    const bool eligible = plan.userPath == kCapturePathPair || proven || levelCompensation.load();
    if (!eligible || plan.channels <= 2 || forceStereoMix.load()) {
        return plan;
    }
    // An explicit user choice overrides both the stored verdict and the finding that audio plays
    // elsewhere; on the automatic path either of them keeps the mixdown.
    if (plan.userPath == kCapturePathPair) {
        plan.exactPair = true;
    } else {
        plan.exactPair = !plan.verdictHonoured && !plan.audioElsewhere;
        if (!plan.exactPair) {
            return plan;
        }
    }
    hal::ObjectId pairDevice = hal::kNoObject;
    try {
        pairDevice = getDefaultOutputDevice(server);
    } catch (const std::exception&) {
        // The device can vanish between the first query and this one. The plan keeps exactPair and
        // falls back to the first two channels of stream 0.
        plan.stream = 0;
        plan.left = 0;
        plan.right = 1;
        return plan;
    }
    const PairPlace place = locatePreferredPair(server, pairDevice);
    plan.stream = place.stream;
    plan.left = place.left;
    plan.right = place.right;
    return plan;
}

// --- mixdown gain ---------------------------------------------------------------------------------

bool SystemAudioSourceCoreTaps::resolveMixdownGainFromWatchdog(const PlaybackWatcher* census)
{
    // The watchdog must not block behind a rebuild, so it only tries the lock. A false result
    // leaves the gain pending, and the watchdog asks again in a later slice.
    std::unique_lock lock(rebuildMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false; // a set-up or rebuild runs: it decides the gain itself
    }
    return resolveMixdownGain(false, census);
}

// Chooses the factor that makes up for the level lost in the mixdown. A final answer sets
// gainResolved and ends the retries; a provisional one is applied but stays open to correction.
// Callers from the watchdog come through resolveMixdownGainFromWatchdog, which holds rebuildMutex.
bool SystemAudioSourceCoreTaps::resolveMixdownGain(bool atSetup, const PlaybackWatcher* census)
{
    // Nothing to decide on the exact pair, on a global tap whose ceiling allows no boost, or once
    // resolved. Chosen applications go on even with a ceiling of 1.0, since their gain comes from
    // the devices they play to.
    if (deviceTapActive.load() || (!chosenMode && gainCeiling.load() <= 1.0f) || gainResolved.load()) {
        return true;
    }
    DestinationCounts counts;
    // The watcher's census is preferred where there is one; without it the server is queried
    // directly, for the chosen objects or for all processes.
    if (census != nullptr) {
        const std::vector<hal::ObjectId> objects = chosenObjectsCopy();
        counts = countPlayingDestinations(server, *census, chosenMode ? &objects : nullptr);
    } else if (chosenMode) {
        counts = countChosenDestinations(server, chosenObjectsCopy());
    } else {
        const DaemonAudioSnapshot snapshot = snapshotDaemonAudioProcesses(server);
        // Excluded processes alone must not settle the gain: with 2 playing and both excluded, the
        // counts stay zero and nothing counts as found.
        if (excludedPlayingCount(snapshot, excludedPids) < snapshot.outputProcessCount) {
            counts.onDefault = snapshot.onDefaultOutputCount;
            counts.elsewhere = snapshot.elsewhereCount;
            counts.considered = snapshot.outputProcessCount;
        }
    }
    const bool found = counts.onDefault + counts.elsewhere > 0;
    // Set-up needs some starting gain and goes on even when nothing plays. A watchdog pass without
    // evidence leaves the present gain alone.
    if (!atSetup && !found) {
        return false;
    }

    float remembered = 0.0f;
    {
        std::lock_guard lock(deviceMutex);
        // A remembered gain holds for the same device with the same channel count only; after a
        // change of either it would boost by the wrong factor.
        if (!rememberedGainDevice.empty() && rememberedGainDevice == outputDeviceUid
            && rememberedGainChannels == outputChannels) {
            remembered = rememberedGain;
        }
    }

    float gain = 1.0f;
    bool final = false;
    if (chosenMode && counts.withDevice > 0) {
        // Applications on different devices can need different gains, yet they share one mix, so
        // the lowest is used. With 1.0 and 3.0 the result is 1.0 and stays provisional; with 3.0
        // and 3.0 it is 3.0 and final.
        gain = counts.minGain;
        final = counts.minGain == counts.maxGain;
    } else if (chosenMode) {
        // No chosen application names a device yet, so a boost already in force is kept rather
        // than dropped: present 3.0 and remembered 0.0 give 3.0, while present 1.0 and remembered
        // 0.0 give 1.0.
        const float present = mixdownGain.load();
        gain = std::max({present > 1.0f ? present : 0.0f, remembered, 1.0f});
    } else if (counts.onDefault > 0 && counts.elsewhere == 0) {
        gain = gainCeiling.load();
        final = true;
    } else if (counts.onDefault == 0 && counts.elsewhere > 0) {
        gain = 1.0f;
        final = true;
    } else {
        // Either nothing plays yet or programs play to both places. Neither settles the gain, so
        // the remembered value bridges the gap, with 1.0 as the floor.
        gain = std::max(remembered, 1.0f);
    }

    // The old value decides whether to log, so retries every 50 ms that arrive at the same gain do
    // not fill the log.
    const bool changed = mixdownGain.exchange(gain) != gain;
    bool log = atSetup || changed;
    if (final) {
        gainResolved.store(true);
        std::lock_guard lock(deviceMutex);
        rememberedGain = 0.0f;
        // A global tap logs its final gain even if the number did not move. Chosen mode is
        // reopened at each watcher signal, so there an unchanged result stays quiet.
        log = log || !chosenMode;
    }
    if (log) {
        QM_LOG_INFO("MultiCh: {} gain {} to {:.1f}x ({:+.1f} dB){} -- {} on the default output, {} elsewhere",
                    chosenMode ? "chosen-apps" : "global-tap", final ? "resolved" : "provisionally set", gain,
                    20.0 * std::log10(gain), atSetup ? " at tap setup" : "", counts.onDefault, counts.elsewhere);
    }
    // Tells whether anything was found playing, not whether the gain is final; gainResolved
    // carries that.
    return found;
}

// --- the probe ------------------------------------------------------------------------------------

bool SystemAudioSourceCoreTaps::setupShadowTap(bool pairProbe)
{
    if (probeAggregate.load() != hal::kNoObject) {
        return true;
    }
    // Must be set before IO starts, because probeCallback reads it to decide which channels to
    // measure and which peak to raise.
    probeIsPair.store(pairProbe);
    const std::vector<hal::ObjectId> exclusion = translateToProcessObjects(excludedPids, false);
    // Process id plus a running counter keeps the names of successive probes apart, also when
    // several sources in one process share the counter.
    const std::string suffix =
        fmt::format("{}.{}", services.selfPid, services.processState->probeCounter.fetch_add(1));
    const hal::TapCapabilities capabilities = server.tapCapabilities();

    std::optional<hal::TapDescription> description;
    if (pairProbe) {
        const std::optional<std::string> uid = copyDefaultOutputDeviceUID(server);
        if (!uid) {
            QM_LOG_INFO("Pair probe: device tap unavailable on this system, staying on the stereo mix");
            return false;
        }
        PairPlace place;
        const hal::ObjectId device = defaultOutputOrNone(server);
        if (device != hal::kNoObject) {
            place = locatePreferredPair(server, device);
        }
        // Stored before the device starts, so the first callback already measures the right
        // channels.
        probeLeft.store(place.left);
        probeRight.store(place.right);
        const auto stream = static_cast<std::uint32_t>(place.stream);
        if (chosenMode) {
            const std::vector<hal::ObjectId> objects = chosenObjectsCopy();
            if (!objects.empty() && capabilities.deviceStreamOfProcesses) {
                description = hal::TapDescription::deviceStreamOfProcesses(objects, *uid, stream);
            }
        } else if (capabilities.deviceStreamExcluding) {
            description = hal::TapDescription::deviceStreamExcluding(exclusion, *uid, stream);
        }
        // Reached when the system lacks the needed kind of device tap, or when chosen mode has no
        // process objects to tap.
        if (!description) {
            QM_LOG_INFO("Pair probe: device tap unavailable on this system, staying on the stereo mix");
            return false;
        }
    } else if (chosenMode) {
        const std::vector<hal::ObjectId> objects = chosenObjectsCopy();
        if (objects.empty()) {
            return false;
        }
        description = hal::TapDescription::stereoMixdownOfProcesses(objects);
    } else {
        description = hal::TapDescription::stereoGlobalExcluding(exclusion);
    }
    description->name = "QuavermintAudibilityProbe-" + suffix;
    description->isPrivate = true;
    // The probe only listens; muting here would silence the programs for the user.
    description->muteBehaviour = hal::MuteBehaviour::unmuted;

    hal::ObjectId tap = hal::kNoObject;
    if (server.createProcessTap(*description, tap) != hal::Status::ok || tap == hal::kNoObject) {
        QM_LOG_WARN("Audibility probe: could not create tap; the switch rule falls back to destination evidence only");
        return false;
    }
    // Recorded at once, so that teardownShadowTap can release the tap if any later step fails.
    probeTap = tap;

    hal::AggregateDeviceDescription aggregate;
    aggregate.name = description->name;
    aggregate.uid = fmt::format("com.quavermint.probe.{}.{}", suffix, description->uuid);
    aggregate.isPrivate = true;
    aggregate.tapAutoStart = false;
    aggregate.taps = {{description->uuid, true}};
    hal::ObjectId device = hal::kNoObject;
    if (server.createAggregateDevice(aggregate, device) != hal::Status::ok || device == hal::kNoObject) {
        QM_LOG_WARN("Audibility probe: could not create aggregate");
        teardownShadowTap();
        return false;
    }
    // Stored before the IO callback is made, so the failure path below finds the device. The
    // watchdog also reads this handle as the sign that a probe exists.
    probeAggregate.store(device);

    const hal::Status created = server.createIoProc(
        device, [this](hal::ObjectId, const hal::IoTimes&, const hal::BufferList* input) { probeCallback(input); },
        probeIoProc);
    if (created != hal::Status::ok || server.startDevice(device, probeIoProc) != hal::Status::ok) {
        if (created != hal::Status::ok) {
            // Whatever the failed call left in the handle is dropped, or teardown would stop and
            // destroy a callback that was never made.
            probeIoProc = hal::kNoIoProc;
        }
        QM_LOG_WARN("Audibility probe: could not start IO");
        teardownShadowTap();
        return false;
    }
    QM_LOG_INFO("{} probe running alongside the {} path", pairProbe ? "Pair" : "Audibility",
                pairProbe ? "stereo-mix" : "device-tap");
    return true;
}

void SystemAudioSourceCoreTaps::teardownShadowTap()
{
    // Releases in the reverse order of creation: stop IO, remove the callback, destroy the
    // aggregate, then the tap it contains. Each handle is reset afterwards, so a second call, or a
    // call after a half-finished set-up, releases just what is left.
    const hal::ObjectId device = probeAggregate.load();
    if (device != hal::kNoObject) {
        if (probeIoProc != hal::kNoIoProc) {
            server.stopDevice(device, probeIoProc);
            server.destroyIoProc(device, probeIoProc);
            probeIoProc = hal::kNoIoProc;
        }
        server.destroyAggregateDevice(device);
        probeAggregate.store(hal::kNoObject);
    }
    if (probeTap != hal::kNoObject) {
        server.destroyProcessTap(probeTap);
        probeTap = hal::kNoObject;
    }
}

// Probe IO thread, real time: no locks, no allocation; writes only its peak and probeHeard.
void SystemAudioSourceCoreTaps::probeCallback(const hal::BufferList* input) noexcept
{
    if (input == nullptr) {
        return;
    }
    float peak = 0.0f;
    if (!probeIsPair.load(std::memory_order_relaxed)) {
        // The mixdown probe asks merely how loud the mix is, so it takes the highest sample of all
        // channels without regard to layout.
        for (const hal::AudioBuffer& buffer : input->buffers) {
            if (buffer.data == nullptr) {
                continue;
            }
            const std::size_t samples = buffer.byteSize / sizeof(float);
            for (std::size_t i = 0; i < samples; ++i) {
                peak = std::max(peak, std::fabs(buffer.data[i]));
            }
        }
        raisePeak(mixPeak, peak);
    } else {
        const std::int32_t left = probeLeft.load(std::memory_order_relaxed);
        const std::int32_t right = probeRight.load(std::memory_order_relaxed);
        for (const hal::AudioBuffer& buffer : input->buffers) {
            const auto channels = static_cast<std::int32_t>(buffer.channels);
            // Both wanted channels must exist in the buffer: left 2 and right 3 need at least 4
            // channels. A buffer with zero channels is dropped here too, before its channel count
            // becomes a divisor.
            if (buffer.data == nullptr || channels <= left || channels <= right) {
                continue;
            }
            const std::int64_t frames = buffer.byteSize / (buffer.channels * sizeof(float));
            for (std::int64_t k = 0; k < frames; ++k) {
                // Samples are interleaved: with 8 channels, frame 10 starts at sample 80 and left
                // 2 is sample 82.
                const float* frame = buffer.data + k * channels;
                peak = std::max({peak, std::fabs(frame[left]), std::fabs(frame[right])});
            }
        }
        raisePeak(pairPeak, peak);
    }
    // Stays set once raised; startDeafTapWatchdog clears it. One audible buffer is therefore
    // enough, even if the watchdog looks a second later.
    if (peak > kSignalThreshold) {
        probeHeard.store(true, std::memory_order_relaxed);
    }
}

void SystemAudioSourceCoreTaps::writePairVerdict(bool proven)
{
    // Copies the device identity under the lock and writes the file after releasing it, so file IO
    // does not hold up the other users of deviceMutex.
    std::string uid;
    std::int32_t channels = 0;
    {
        std::lock_guard lock(deviceMutex);
        uid = outputDeviceUid;
        channels = outputChannels;
    }
    writePairFile(uid, channels, proven);
}

} // namespace quavermint
