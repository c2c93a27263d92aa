// SystemAudioSourceCoreTaps: following the default output device. A change that matters (width,
// rate, device under an exact-pair tap) rebuilds the taps and the aggregate device in place on the
// rebuild queue; a change of the preferred pair or stream layout of the device that was default at
// start is only reported. The watchdog asks for the same rebuild to switch paths or revive a tap.
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include "core/log/Log.h"
#include "core/pipeline/MediaFormat.h"
#include "core/telemetry/Sentry.h"
#include "platform/capture/CoreTapsLimits.h"
#include "platform/capture/OutputDeviceQueries.h"
#include "platform/os/QualityOfService.h"

#include <array>
#include <exception>

namespace quavermint {
namespace {

// Moves a running capture to whatever output device is now the default. The default-device
// notification and the explicit path requests both go through requestRebuild, which queues a pass
// of rebuildForDefaultDeviceChange. That pass compares the present device with the values kept
// under deviceMutex; if it goes on, it silences the callback through discardInput, stops IO, tears
// the taps down, sets them up again and starts a new IO proc. A failure after the teardown ends in
// reportError, not in a capture without IO. The queues must exist before a listener fires, because
// a request without its queue is dropped.
constexpr int kRebuildAttempts = 3;

// On the diag queue.
void sendDevicePropertyReport(const std::string& property, bool midTake, const std::string& device,
                              std::int32_t channels)
{
    QM_LOG_INFO("MultiCh: output device property '{}' changed{} -- monitoring only, no action taken", property,
                midTake ? " mid-take" : "");
    sentry::captureFunnelEvent("funnel.capture.device_config_changed",
                               {{"property", property},
                                {"device", device.empty() ? std::string("unknown") : device},
                                {"channels", std::to_string(channels)},
                                {"mid_take", midTake ? "1" : "0"}});
}

} // namespace

// Can be called repeatedly: an existing queue is kept, so work already waiting on it is not lost.
// Rebuilds and diagnostics get separate queues, so a slow report cannot hold up a rebuild.
void SystemAudioSourceCoreTaps::makeQueues()
{
    if (!rebuildQueue) {
        rebuildQueue = services.makeQueue("com.quavermint.tap-rebuild", os::QualityOfService::defaultClass);
    }
    if (!diagQueue) {
        diagQueue = services.makeQueue("com.quavermint.tap-diag", os::QualityOfService::utility);
    }
}

// --- listeners ------------------------------------------------------------------------------------

void SystemAudioSourceCoreTaps::installDefaultOutputListener()
{
    // Runs before the early return and before the listener is added: requestRebuild silently drops
    // a request while rebuildQueue is empty, so a notification arriving right after registration
    // would otherwise be lost.
    makeQueues();
    if (defaultListener != hal::kNoListener) {
        return;
    }
    const std::array<hal::PropertyAddress, 1> addresses{hal::globalAddress(hal::Selector::defaultOutputDevice)};
    hal::ListenerId id = hal::kNoListener;
    const hal::Status status = server.addPropertyListener(
        hal::kSystemObject, addresses,
        [this](hal::ObjectId, std::span<const hal::PropertyAddress>) { requestRebuild(false); }, id);
    if (status != hal::Status::ok) {
        QM_LOG_WARN("MultiCh: failed to add default-output listener (status={})", status);
        return;
    }
    // Stored only on success, so after a failed registration the member still says no listener and
    // a later call tries again.
    defaultListener = id;
}

void SystemAudioSourceCoreTaps::removeDefaultOutputListener()
{
    // The listener goes first, so it cannot queue another rebuild behind the sync below. The
    // caller must not hold rebuildMutex, deviceMutex or callbackMutex here: a rebuild being waited
    // for may need each of them, and the two threads would block each other.
    if (defaultListener != hal::kNoListener) {
        server.removePropertyListener(defaultListener);
        defaultListener = hal::kNoListener;
    }
    // A queued or running rebuild (also one the watchdog asked for) has finished once this returns.
    if (rebuildQueue) {
        rebuildQueue->sync([] {});
    }
}

// Best effort: if the default device cannot be read or the registration fails, the method returns
// without an error and the capture merely lacks these reports. The listener is bound to the device
// found now and does not move when the default changes.
void SystemAudioSourceCoreTaps::installStereoPairListener()
{
    if (pairListener != hal::kNoListener) {
        return;
    }
    hal::ObjectId device = hal::kNoObject;
    try {
        device = getDefaultOutputDevice(server);
    } catch (const std::exception&) {
        return;
    }
    if (device == hal::kNoObject) {
        return;
    }
    const std::array<hal::PropertyAddress, 2> addresses{hal::outputAddress(hal::Selector::preferredChannelsForStereo),
                                                        hal::outputAddress(hal::Selector::streamConfiguration)};
    hal::ListenerId id = hal::kNoListener;
    if (server.addPropertyListener(
            device, addresses,
            [this](hal::ObjectId, std::span<const hal::PropertyAddress> changed) { stereoPairChanged(changed); }, id)
        == hal::Status::ok) {
        pairListener = id;
        pairListenerDevice = device;
    }
}

void SystemAudioSourceCoreTaps::removeStereoPairListener()
{
    if (pairListener != hal::kNoListener) {
        server.removePropertyListener(pairListener);
    }
    pairListener = hal::kNoListener;
    pairListenerDevice = hal::kNoObject;
}

// The server's notification thread: only copies and queues.
void SystemAudioSourceCoreTaps::stereoPairChanged(std::span<const hal::PropertyAddress> changed)
{
    if (!diagQueue) {
        return;
    }
    std::string property = "unknown";
    // One notification may carry several addresses but only one name is reported, so the last
    // recognised one wins. With both present, the order in the span decides.
    for (const hal::PropertyAddress& address : changed) {
        if (address.selector == hal::Selector::preferredChannelsForStereo) {
            property = "preferred_stereo";
        } else if (address.selector == hal::Selector::streamConfiguration) {
            property = "stream_config";
        }
    }
    const bool midTake = running.load();
    std::string name;
    std::int32_t channels = 0;
    {
        // Name and width are read under one lock so that they belong to the same device. The
        // lambda then captures copies and not this, so the report does not touch the source when
        // it runs later.
        std::lock_guard lock(deviceMutex);
        name = deviceName;
        channels = outputChannels;
    }
    diagQueue->async([property, midTake, name, channels] { sendDevicePropertyReport(property, midTake, name, channels); });
}

// --- rebuild requests -----------------------------------------------------------------------------

void SystemAudioSourceCoreTaps::requestExactPair()
{
    // The flag is stored before the rebuild is queued, so a pass that starts at once already finds
    // the new choice. Forcing is needed because the device itself is unchanged and the pass would
    // otherwise return early.
    forceStereoMix.store(false);
    requestRebuild(true);
}

void SystemAudioSourceCoreTaps::requestStereoMix()
{
    forceStereoMix.store(true);
    requestRebuild(true);
}

// The force flag skips only the two "nothing changed" exits of the rebuild. A forced request is
// still ignored when the capture is no longer running by the time its turn comes.
void SystemAudioSourceCoreTaps::requestRebuild(bool force)
{
    if (rebuildQueue) {
        rebuildQueue->async([this, force] { rebuildForDefaultDeviceChange(force); });
    }
}

// --- the rebuild (on the rebuild queue) -----------------------------------------------------------

void SystemAudioSourceCoreTaps::rebuildForDefaultDeviceChange(bool force)
{
    if (!running.load()) {
        return;
    }
    // A rate of 0 stands for "could not be read" and never counts as a change, so a failed query
    // cannot by itself set off a rebuild. The cast drops fractions: 44100.5 compares as 44100.
    double rate = 0.0;
    try {
        rate = nominalSampleRate(server, getDefaultOutputDevice(server));
    } catch (const std::exception&) {
        rate = 0.0;
    }
    const auto newRate = static_cast<std::uint32_t>(rate);
    const std::uint32_t oldRate = formatRate.load();
    const bool rateChanged = newRate > 0 && newRate != oldRate;
    const std::int32_t newChannels = getDefaultOutputChannelCount(server);
    std::string oldUid;
    std::int32_t oldChannels = 0;
    hal::ObjectId oldDevice = hal::kNoObject;
    {
        std::lock_guard lock(deviceMutex);
        oldUid = outputDeviceUid;
        oldChannels = outputChannels;
        oldDevice = outputDevice;
    }
    const bool onDeviceTap = deviceTapActive.load();
    // Widths below 3 on both sides mean stereo or mono. Going from 2 to 2 channels at 48000 Hz
    // stops here, while 2 to 6 channels, or 48000 to 44100 Hz, goes on. An active device tap also
    // goes on, since it is tied to a particular device.
    if (!force && newChannels < 3 && oldChannels < 3 && !onDeviceTap && !rateChanged) {
        return; // stereo to stereo at the same rate needs nothing
    }
    const std::string newUid = truncateUtf8(copyDefaultOutputDeviceUID(server).value_or(std::string()), kMaxUidBytes);
    hal::ObjectId newDevice = hal::kNoObject;
    try {
        newDevice = getDefaultOutputDevice(server);
    } catch (const std::exception&) {
        newDevice = hal::kNoObject;
    }
    // Second exit, for wider devices and device taps. Under a device tap an equal UID is not
    // enough: the object id must match too, because the same device can come back under a new id.
    // An empty old UID proves nothing and lets the rebuild proceed.
    if (!force && !oldUid.empty() && oldUid == newUid && newChannels == oldChannels && !rateChanged
        && (!onDeviceTap || newDevice == oldDevice)) {
        QM_LOG_INFO("MultiCh: default-output notification for '{}' ({} ch) with nothing changed -- keeping the "
                    "running tap",
                    newUid, newChannels);
        return;
    }
    if (rebuildInProgress.exchange(true)) {
        return; // the running rebuild picks up the latest device
    }

    std::unique_lock lock(rebuildMutex);
    {
        // The resolved gain is carried over only when UID and width are the same, as after a path
        // switch or a rate change, and only if it is above 1. In every other case the memory is
        // cleared, so a gain found for one device is not applied to another.
        const float resolved = gainResolved.load() ? mixdownGain.load() : 0.0f;
        std::lock_guard deviceLock(deviceMutex);
        if (!oldUid.empty() && oldUid == newUid && newChannels == oldChannels && resolved > 1.0f) {
            rememberedGain = resolved;
            rememberedGainDevice = newUid;
            rememberedGainChannels = newChannels;
        } else {
            rememberedGain = 0.0f;
            rememberedGainDevice.clear();
            rememberedGainChannels = 0;
        }
    }
    QM_LOG_INFO("MultiCh: default output changed (now {} ch{}) — rebuilding tap", newChannels,
                rateChanged ? ", rate changed" : "");

    // Set before the device is stopped, so callbacks that still arrive return before they touch
    // the tap state about to be torn down.
    discardInput.store(true);
    if (aggregateDevice.load() != hal::kNoObject && ioProc != hal::kNoIoProc) {
        server.stopDevice(aggregateDevice.load(), ioProc);
    }
    ioStarted.store(false);
    teardownTaps();

    try {
        int result = kRetryAction;
        if (chosenMode) {
            // Up to three attempts with a wait between them, so at most two waits. The last one
            // passes true to setupChosenAppsTap, and its result is taken as it is, even if it asks
            // for another retry.
            for (int attempt = 1; attempt <= kRebuildAttempts; ++attempt) {
                result = setupChosenAppsTap(attempt == kRebuildAttempts);
                if (result != kRetryAction || attempt == kRebuildAttempts) {
                    break;
                }
                QM_LOG_WARN("ChosenApps: app not tappable yet after the device change (attempt {}/{}), retrying",
                            attempt, kRebuildAttempts);
                // rebuildMutex stays held: the watchdog only tries it and skips its gain decision.
                clock.sleepFor(kRetryWait);
            }
        } else {
            result = setupAudioTap(false);
        }

        const hal::ObjectId device = aggregateDevice.load();
        if (result == 0 && device != hal::kNoObject) {
            if (rateChanged) {
                // The sink pointer is copied under callbackMutex and used after the lock is
                // released. The shared_ptr keeps the sink alive meanwhile, and the IO callback is
                // not blocked during the reconfiguration.
                std::shared_ptr<IMediaSink> next;
                {
                    std::lock_guard sinkLock(callbackMutex);
                    next = sink;
                }
                if (next && next->reconfigureInput(MediaFormat{MediaFormat::kRawPcm, format})) {
                    QM_LOG_INFO("MultiCh: resampler reconfigured to new input rate {} Hz — continuing (a small piece "
                                "around the switch may be missing)",
                                format.sampleRate);
                } else {
                    QM_LOG_WARN("MultiCh: mid-capture rate change ({}->{} Hz) but pipeline can't re-rate in place — "
                                "stopping cleanly; next capture rebuilds fresh",
                                oldRate, newRate);
                    discardInput.store(true);
                    // The flag is cleared and rebuildMutex released before the error is reported,
                    // so the error callback does not run under this lock. The failure branches
                    // below keep the same order.
                    rebuildInProgress.store(false);
                    lock.unlock();
                    reportError(MediaFilterError{MediaFilterError::kDeviceReconfigured});
                    return;
                }
            }
            hal::Status status = server.createIoProc(
                device,
                [this](hal::ObjectId, const hal::IoTimes& times, const hal::BufferList* input) {
                    audioCaptureCallback(times, input);
                },
                ioProc);
            if (status != hal::Status::ok) {
                // Resets the id after a failed creation, so a later pass does not try to stop an
                // IO proc that does not exist.
                ioProc = hal::kNoIoProc;
            } else {
                status = server.startDevice(device, ioProc);
            }
            if (status == hal::Status::ok) {
                // Input is let through only after the device has started. Buffers delivered
                // between startDevice and this point are dropped at the top of the callback.
                ioStarted.store(true);
                discardInput.store(false);
                QM_LOG_INFO("MultiCh: tap rebuilt (deviceTap={}, tapCh={}){}", deviceTapActive.load(),
                            tapChannels.load(), rateChanged ? " [rate switched]" : "");
            } else {
                // The taps are rebuilt but no IO runs: end the capture instead of leaving it
                // "running" without audio.
                QM_LOG_ERROR("MultiCh: rebuild failed to start IO (status={})", status);
                rebuildInProgress.store(false);
                lock.unlock();
                reportRebuildEnd();
                return;
            }
        } else {
            QM_LOG_ERROR("MultiCh: rebuild failed ({}) in {} mode", result, chosenMode ? "chosen-apps" : "system");
            rebuildInProgress.store(false);
            lock.unlock();
            reportRebuildEnd();
            return;
        }
    } catch (const std::exception& error) {
        QM_LOG_ERROR("MultiCh: rebuild threw ({})", error.what());
        rebuildInProgress.store(false);
        lock.unlock();
        reportRebuildEnd();
        return;
    } catch (...) {
        QM_LOG_ERROR("MultiCh: rebuild threw unknown exception");
        rebuildInProgress.store(false);
        lock.unlock();
        reportRebuildEnd();
        return;
    }
    rebuildInProgress.store(false);
}

// The taps were torn down and no IO could be brought back: a handled end of the capture.
void SystemAudioSourceCoreTaps::reportRebuildEnd()
{
    // Needed on the paths where IO may already have started before something threw: no further
    // packet follows the error. The error code depends on the mode, as losing the chosen
    // applications and losing the device are reported differently.
    discardInput.store(true);
    reportError(MediaFilterError{chosenMode ? MediaFilterError::kApplicationGone
                                            : MediaFilterError::kDeviceReconfigured});
}

} // namespace quavermint
