/*
 * Captures a microphone through an input unit and pushes timestamped float packets to the next
 * stage, rebuilding the unit when the device changes. config() binds a device and has to come
 * before start(); from then on the IO callback renders into a preallocated buffer and pushes it
 * on. Property listeners refresh the latency or ask for a rebind, which runs outside the listener
 * call. controlMutex_ guards the unit, the listeners and the format, nameMutex_ guards the names,
 * and atomics carry what the callbacks read. When a rebind fails, the source either waits for a
 * device-list change or reports an error.
 */
#include "platform/capture/MicrophoneSourceCoreAudio.h"

#include "core/pipeline/Check.h"
#include "core/log/Log.h"
#include "core/pipeline/MediaFormat.h"
#include "core/pipeline/QuavermintError.h"
#include "platform/capture/AudioTimeAlignment.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <utility>

namespace quavermint {

namespace {

constexpr double kFallbackRate = 48000.0;
constexpr double k100nsPerMs = 10000.0;
constexpr double kLatencyLogThreshold100ns = 1000.0; // 0.1 ms

constexpr std::array kSystemAddresses{hal::globalAddress(hal::Selector::defaultInputDevice)};
constexpr std::array kDeviceListAddresses{hal::globalAddress(hal::Selector::devices)};

// When these four fields match, a rebind leaves the next stage as it is and skips
// reconfigureInput.
bool sameAudio(const AudioDescription& a, const AudioDescription& b)
{
    return a.sampleRate == b.sampleRate && a.channels == b.channels && a.sampleFormat == b.sampleFormat
        && a.bitsPerSample == b.bitsPerSample;
}

// The answer to one access request, shared with the server's answering thread, which may call
// after config gave up waiting.
struct AccessAnswer {
    std::mutex mutex;
    std::condition_variable answered;
    // Empty until the answer arrives, which tells a refusal from silence.
    std::optional<bool> granted;
};

} // namespace

MicrophoneSourceCoreAudio::MicrophoneSourceCoreAudio(hal::ISoundServer& server, std::shared_ptr<IMediaSink> next)
    : MicrophoneSourceCoreAudio(server, std::move(next), Options{})
{
}

MicrophoneSourceCoreAudio::MicrophoneSourceCoreAudio(hal::ISoundServer& server, std::shared_ptr<IMediaSink> next,
                                                     Options options)
    : server_(server), enumerator_(server), options_(std::move(options)), next_(std::move(next))
{
    // A raw copy of next_, so the IO thread can reach the sink without a lock; next_ holds the
    // ownership.
    sink_.store(next_.get(), std::memory_order_release);
}

MicrophoneSourceCoreAudio::~MicrophoneSourceCoreAudio()
{
    // Both flags change before the listeners are removed, so a notification that arrives meanwhile
    // returns early from rebindAsync.
    started_.store(false);
    stopRequested_.store(true);
    {
        std::lock_guard lock(controlMutex_);
        removeDeviceListListenerLocked();
        removeDeviceListenersLocked();
        disposeUnitLocked();
    }
    std::lock_guard lock(threadMutex_);
    // Destroying a std::thread that is still joinable ends the program, so it has to be joined or
    // detached here.
    if (rebindThread_.joinable()) {
        // The last reference may be dropped by the rebind thread itself, at its very end.
        if (rebindThread_.get_id() == std::this_thread::get_id()) {
            rebindThread_.detach();
        } else {
            rebindThread_.join();
        }
    }
}

void MicrophoneSourceCoreAudio::setSink(std::shared_ptr<IMediaSink> next)
{
    std::lock_guard lock(controlMutex_);
    next_ = std::move(next);
    sink_.store(next_.get(), std::memory_order_release);
}

// --- config ---------------------------------------------------------------------------------------

AudioDescription MicrophoneSourceCoreAudio::config(const std::string& deviceUid)
{
    // Done before the lock is taken, because an unanswered request can block for the whole
    // authorizationTimeout and would hold up stop().
    checkMicrophoneAccess();
    std::lock_guard lock(controlMutex_);
    return configureLocked(deviceUid);
}

// Returns only when access is granted and otherwise throws PermissionError. Access is requested
// just for notDetermined; restricted and denied throw without asking.
void MicrophoneSourceCoreAudio::checkMicrophoneAccess() const
{
    const hal::MicrophoneAuthorization status = server_.microphoneAuthorization();
    switch (status) {
    case hal::MicrophoneAuthorization::authorized:
        return;
    case hal::MicrophoneAuthorization::notDetermined:
        if (waitForMicrophoneAnswer()) {
            return;
        }
        throw PermissionError("Microphone access denied");
    case hal::MicrophoneAuthorization::restricted:
    case hal::MicrophoneAuthorization::denied:
        break;
    }
    QM_LOG_ERROR("Microphone access is denied or restricted (status {})", static_cast<int>(status));
    throw PermissionError("Microphone access denied");
}

bool MicrophoneSourceCoreAudio::waitForMicrophoneAnswer() const
{
    auto answer = std::make_shared<AccessAnswer>();
    server_.requestMicrophoneAccess([answer](bool granted) {
        std::lock_guard lock(answer->mutex);
        answer->granted = granted;
        answer->answered.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    // The predicate also covers an answer that came before the wait began, even one given inside
    // requestMicrophoneAccess, since the mutex is not held during that call.
    if (!answer->answered.wait_for(lock, options_.authorizationTimeout, [&] { return answer->granted.has_value(); })) {
        QM_LOG_WARN("Mic: the microphone access request was not answered within {} ms; treating it as refused for now",
                    options_.authorizationTimeout.count());
        // A late answer is merely stored in the shared object; the next access check reads the
        // status afresh.
        return false;
    }
    return *answer->granted;
}

// Binds and builds without starting; the caller holds controlMutex_. Throws when no device
// resolves or when the unit cannot be built for the format.
AudioDescription MicrophoneSourceCoreAudio::configureLocked(const std::string& deviceUid)
{
    // The install step below skips a listener whose id is still set, so one left over would keep
    // watching the old device.
    removeDeviceListenersLocked();
    {
        std::lock_guard names(nameMutex_);
        requestedUid_ = deviceUid;
    }
    bool fellBack = false;
    const hal::ObjectId device = enumerator_.resolve(deviceUid, &fellBack);
    if (device == hal::kNoObject) {
        throw DeviceError("No usable audio input device on this machine", 0);
    }
    // A fallback makes the source follow the default input, but requestedUid_ keeps the user's
    // choice. If "A" is absent at config, a later change of the default input rebinds and tries
    // "A" again, and once it resolves the source stops following the default.
    const bool followsDefault = deviceUid.empty() || fellBack;
    std::string uid;
    std::string name;
    enumerator_.deviceUid(device, uid);
    enumerator_.deviceName(device, name);
    {
        std::lock_guard names(nameMutex_);
        boundUid_ = uid;
        boundName_ = name;
    }

    double rate = 0.0;
    if (server_.getFloat64(device, hal::globalAddress(hal::Selector::nominalSampleRate), rate) != hal::Status::ok
        || !std::isfinite(rate) || rate < 1.0) {
        rate = kFallbackRate;
    }
    // A count of 0 or 1 gives mono, anything higher stereo, so an 8-channel interface is captured
    // as 2 channels.
    const std::uint32_t channels = enumerator_.inputChannelCount(device) < 2 ? 1 : 2;
    const AudioDescription format = AudioDescription::float32(static_cast<std::uint32_t>(rate), channels);

    buildUnit(device, format);
    // Assigned after buildUnit, so a failed build leaves the earlier values. The order below
    // matters too: refreshDeviceLatency reads boundDevice_, and the listener set-up reads device_
    // and followsDefault_.
    device_ = device;
    format_ = format;
    boundDevice_.store(device, std::memory_order_release);
    followsDefault_.store(followsDefault, std::memory_order_release);
    refreshDeviceLatency();
    installDeviceListenersLocked();

    QM_LOG_INFO("Mic: '{}' ({}) {}Hz {}ch, tracking default: {}, latency {:.2f}ms", name, uid, format.sampleRate,
                format.channels, followsDefault, latency100ns_.load() / k100nsPerMs);
    return format;
}

void MicrophoneSourceCoreAudio::buildUnit(hal::ObjectId device, const AudioDescription& format)
{
    // The old unit goes first, so its callback is no longer using renderBuffer_ when the buffer is
    // reassigned below. If a later step throws, unit_ stays null.
    disposeUnitLocked();
    std::unique_ptr<hal::IInputUnit> unit;
    const hal::Status created = server_.createInputUnit(unit);
    checkCondition(created == hal::Status::ok, "Could not create the microphone input unit");
    checkCondition(unit != nullptr, "The sound server made no microphone input unit");
    checkCondition(unit->enableIo(true, false) == hal::Status::ok,
                   "Could not enable input / disable output on the microphone input unit");
    const std::string bindFailure = "Could not bind the microphone input unit to input device " + std::to_string(device);
    checkCondition(unit->setDevice(device) == hal::Status::ok, bindFailure.c_str());
    const auto clientFormat = hal::StreamFormat::float32(format.sampleRate, format.channels);
    if (unit->setClientFormat(clientFormat) != hal::Status::ok) {
        const std::string text =
            fmt::format("Input device will not deliver {}Hz {}ch float32", format.sampleRate, format.channels);
        QM_LOG_ERROR("{}", text);
        throw FormatError(text);
    }
    // Sized once for the largest accepted cycle, so the IO thread need not allocate; onInput drops
    // longer cycles.
    renderBuffer_.assign(static_cast<std::size_t>(format.channels) * kRenderCapacityFrames, 0.0f);
    // The address stays the same when the unit moves into unit_, and the callback needs no access
    // to unit_, which controlMutex_ guards.
    hal::IInputUnit* raw = unit.get();
    float* buffer = renderBuffer_.data();
    const std::uint32_t blockAlign = format.blockAlign;
    const hal::Status callback =
        unit->setInputCallback([this, raw, blockAlign, buffer](const hal::IoTimes& times, std::uint32_t frames) {
            onInput(raw, times, frames, blockAlign, buffer);
        });
    checkCondition(callback == hal::Status::ok, "Could not install the microphone input callback");
    checkCondition(unit->initialize() == hal::Status::ok, "Could not initialise the microphone input unit");
    unit_ = std::move(unit);
}

// --- start and stop -------------------------------------------------------------------------------

void MicrophoneSourceCoreAudio::start()
{
    // After an earlier stop() this flag would otherwise make rebindAsync ignore every change.
    stopRequested_.store(false);
    started_.store(true);
    bool report = false;
    {
        std::lock_guard lock(controlMutex_);
        if (unit_ && deviceListener_ == hal::kNoListener && systemListener_ == hal::kNoListener) {
            installDeviceListenersLocked(); // removed by an earlier stop
        }
        report = !startUnitLocked();
    }
    // The error goes out after controlMutex_ is released, so code reached from it can take that
    // mutex, as stop() does.
    if (report) {
        reportError(MediaFilterError{MediaFilterError::kSourceFailed});
    }
}

void MicrophoneSourceCoreAudio::stop()
{
    // The flags change before the lock is requested, so a rebind still waiting for controlMutex_
    // gives up when it gets it. One already holding the mutex finishes first, and the lines below
    // then undo what it installed. The unit itself is kept, which lets start() resume without
    // config().
    started_.store(false);
    stopRequested_.store(true);
    std::lock_guard lock(controlMutex_);
    removeDeviceListListenerLocked();
    removeDeviceListenersLocked();
    stopUnitLocked();
}

// Joins the source's own thread only; work sent to rebindQueue is not waited for. The caller must
// not hold controlMutex_, which the rebind needs to finish.
void MicrophoneSourceCoreAudio::waitForRebind()
{
    std::lock_guard lock(threadMutex_);
    if (rebindThread_.joinable() && rebindThread_.get_id() != std::this_thread::get_id()) {
        rebindThread_.join();
    }
}

// False means that the caller has to report a failure. True also covers a missing unit, a unit
// already running and a failed start that now waits for a device change.
bool MicrophoneSourceCoreAudio::startUnitLocked()
{
    if (!unit_) {
        QM_LOG_ERROR("Mic start() before config()");
        return true;
    }
    // Set before the unit starts, because onInput drops cycles while this is false and would lose
    // the first ones.
    if (running_.exchange(true)) {
        return true;
    }
    if (unit_->start() == hal::Status::ok) {
        QM_LOG_INFO("Mic capture started on '{}'", deviceName());
        return true;
    }
    QM_LOG_ERROR("AudioOutputUnitStart failed for the microphone");
    running_.store(false);
    // started_ is read again because stop() clears it before waiting for the lock; no waiting
    // listener is wanted then.
    if (continueWithoutMic.load() && started_.load()) {
        installDeviceListListenerLocked();
        return true;
    }
    return false;
}

void MicrophoneSourceCoreAudio::stopUnitLocked()
{
    // The exchange makes repeated calls harmless and lets callbacks that begin from now on return
    // early.
    if (running_.exchange(false) && unit_) {
        unit_->stop(); // synchronous: no input callback runs after it
        QM_LOG_INFO("Mic capture stopped");
    }
}

void MicrophoneSourceCoreAudio::disposeUnitLocked()
{
    // Stopping comes first, so no input callback can be using the unit when it is uninitialized
    // and released.
    stopUnitLocked();
    if (unit_) {
        unit_->uninitialize();
        unit_.reset();
    }
}

// --- listeners ------------------------------------------------------------------------------------

void MicrophoneSourceCoreAudio::installDeviceListenersLocked()
{
    auto listener = [this](hal::ObjectId object, std::span<const hal::PropertyAddress> changed) {
        onPropertiesChanged(object, changed);
    };
    // Each listener is added only while its id is empty, so a repeated call does not register it
    // twice. A failure is just logged: capture goes on but misses those changes.
    if (systemListener_ == hal::kNoListener) {
        const hal::Status status =
            server_.addPropertyListener(hal::kSystemObject, kSystemAddresses, listener, systemListener_);
        if (status != hal::Status::ok) {
            QM_LOG_WARN("Mic: could not listen for default-input changes (status {})", status);
        }
    }
    if (deviceListener_ == hal::kNoListener && device_ != hal::kNoObject) {
        std::vector<hal::PropertyAddress> addresses{hal::inputAddress(hal::Selector::latency),
                                                    hal::inputAddress(hal::Selector::streamFormat)};
        // A source that follows the default rebinds when the default input changes, so only one
        // bound to a chosen device watches whether it is alive.
        if (!followsDefault_.load()) {
            addresses.push_back(hal::globalAddress(hal::Selector::isAlive));
        }
        const hal::Status status = server_.addPropertyListener(device_, addresses, listener, deviceListener_);
        if (status != hal::Status::ok) {
            QM_LOG_WARN("Mic: could not listen for changes of device {} (status {})", device_, status);
        }
    }
}

void MicrophoneSourceCoreAudio::removeDeviceListenersLocked()
{
    // Removal is synchronous; the listener never takes controlMutex_, so holding it here is safe.
    for (hal::ListenerId* id : {&systemListener_, &deviceListener_}) {
        if (*id != hal::kNoListener) {
            server_.removePropertyListener(*id);
            *id = hal::kNoListener;
        }
    }
}

void MicrophoneSourceCoreAudio::installDeviceListListenerLocked()
{
    // Set before registration, so a notification that arrives at once already finds the flag on.
    // It also keeps a second call from adding another listener.
    if (waitingForDevice_.exchange(true)) {
        return;
    }
    const hal::Status status = server_.addPropertyListener(
        hal::kSystemObject, kDeviceListAddresses,
        [this](hal::ObjectId object, std::span<const hal::PropertyAddress> changed) {
            onPropertiesChanged(object, changed);
        },
        deviceListListener_);
    if (status != hal::Status::ok) {
        QM_LOG_WARN("Mic: could not listen for device-list changes (status {})", status);
    }
}

void MicrophoneSourceCoreAudio::removeDeviceListListenerLocked()
{
    if (!waitingForDevice_.exchange(false)) {
        return;
    }
    // The flag can be on without a listener, when registration failed.
    if (deviceListListener_ != hal::kNoListener) {
        server_.removePropertyListener(deviceListListener_);
        deviceListListener_ = hal::kNoListener;
    }
}

void MicrophoneSourceCoreAudio::onPropertiesChanged(hal::ObjectId object, std::span<const hal::PropertyAddress> changed)
{
    // Notifications for a device bound earlier can still arrive; comparing with this id filters
    // them out.
    const hal::ObjectId bound = boundDevice_.load(std::memory_order_acquire);
    for (const hal::PropertyAddress& address : changed) {
        switch (address.selector) {
        case hal::Selector::defaultInputDevice:
            if (followsDefault_.load()) {
                rebindAsync("default input changed");
            }
            break;
        case hal::Selector::devices:
            // A device-list change can concern some other device, so the rebind waits until the
            // requested UID resolves without falling back.
            if (waitingForDevice_.load() && chosenDevicePresent(requestedUid())) {
                rebindAsync("the chosen microphone is back");
            }
            break;
        case hal::Selector::isAlive: {
            std::uint32_t alive = 0;
            const bool readable =
                server_.getUInt32(object, hal::globalAddress(hal::Selector::isAlive), alive) == hal::Status::ok;
            // A device whose state cannot be read counts as dead.
            if (object == bound && (!readable || alive == 0) && !followsDefault_.load() && running_.load()) {
                rebindAsync("bound device is no longer alive");
            }
            break;
        }
        case hal::Selector::latency:
            // No rebuild is needed: the new value is stored atomically and later packets use it.
            if (object == bound) {
                refreshDeviceLatency();
            }
            break;
        case hal::Selector::streamFormat:
            if (object == bound) {
                rebindAsync("device format changed");
            }
            break;
        default:
            break;
        }
    }
}

void MicrophoneSourceCoreAudio::refreshDeviceLatency()
{
    const double latency =
        AudioTimeAlignment::deviceLatency100ns(server_, boundDevice_.load(std::memory_order_acquire), true);
    // The new latency takes effect even when it is not logged. A move from 12.00 to 12.05 ms is
    // 500 units of 100 ns, below the threshold of 1000.
    const double old = latency100ns_.exchange(latency);
    if (std::fabs(latency - old) > kLatencyLogThreshold100ns) {
        QM_LOG_INFO("Mic latency compensation {:.2f}ms -> {:.2f}ms", old / k100nsPerMs, latency / k100nsPerMs);
    }
}

// --- rebind ---------------------------------------------------------------------------------------

void MicrophoneSourceCoreAudio::rebindAsync(const std::string& reason)
{
    // stopRequested_ is tested first, so a refused request does not leave the pending flag set.
    // The exchange turns a burst of notifications into one rebind.
    if (stopRequested_.load() || rebindPending_.exchange(true)) {
        return;
    }
    QM_LOG_WARN("Mic rebinding: {}", reason);
    // The strong reference keeps the source alive until the rebind ends, which requires that a
    // shared_ptr owns the source.
    std::shared_ptr<MicrophoneSourceCoreAudio> self = weak_from_this().lock();
    if (!self) {
        rebindPending_.store(false); // being destroyed
        return;
    }
    if (options_.rebindQueue != nullptr) {
        options_.rebindQueue->async([self, reason] { self->runRebind(reason); });
        return;
    }
    std::lock_guard lock(threadMutex_);
    if (rebindThread_.joinable()) {
        rebindThread_.join(); // the previous rebind has cleared its flag and is ending
    }
    // The rebind removes listeners, and removal waits for a running callback; done inside the
    // notification itself, it would wait for its own caller.
    rebindThread_ = std::thread([self = std::move(self), reason]() mutable {
        self->runRebind(reason);
        self.reset(); // may run the destructor here, which then detaches this thread
    });
}

void MicrophoneSourceCoreAudio::runRebind(const std::string& reason)
{
    std::optional<MediaFilterError> report;
    {
        std::lock_guard lock(controlMutex_);
        // stop() may have come while this thread waited for the mutex.
        if (!stopRequested_.load()) {
            report = rebindLocked(reason);
        }
    }
    if (report) {
        reportError(*report);
    }
    // Cleared last, so until the error has been reported further requests are dropped and no
    // second rebind overlaps this one.
    rebindPending_.store(false);
}

// Tears the old binding down completely, then tries to bind again. Returns the error to report, or
// nothing when the rebind worked or the source now waits for the device.
std::optional<MediaFilterError> MicrophoneSourceCoreAudio::rebindLocked(const std::string& reason)
{
    const bool wasStarted = started_.load();
    // Only a started source may wait; one that is merely configured gets the error instead.
    const bool mayWait = wasStarted && continueWithoutMic.load();
    removeDeviceListListenerLocked();
    stopUnitLocked();
    removeDeviceListenersLocked();
    disposeUnitLocked();

    // A source that follows the default input (also one that fell back to it) was never bound to
    // the chosen device, so a vanished UID does not end it: it takes the new default.
    const std::string requested = requestedUid();
    if (!followsDefault_.load() && !requested.empty() && !chosenDevicePresent(requested)) {
        const std::string name = deviceName();
        if (mayWait) {
            QM_LOG_WARN("Mic '{}' is gone ({}); the take continues with the system audio and the mic resumes if it "
                        "comes back",
                        name, reason);
            installDeviceListListenerLocked();
            return std::nullopt;
        }
        QM_LOG_WARN("Mic '{}' is gone ({}); stopping the take", name, reason);
        return MediaFilterError{MediaFilterError::kMicrophoneGone};
    }

    try {
        // Copied now because configureLocked overwrites format_.
        const AudioDescription old = format_;
        checkMicrophoneAccess();
        const AudioDescription format = configureLocked(requested);
        if (!sameAudio(old, format)) {
            QM_LOG_INFO("Mic format changed {}Hz {}ch -> {}Hz {}ch", old.sampleRate, old.channels, format.sampleRate,
                        format.channels);
            // The next stage has to accept the new format before the unit restarts, or it could
            // receive 16000 Hz mono packets while still set up for 48000 Hz stereo. A missing next
            // stage counts as a refusal.
            if (!next_ || !next_->reconfigureInput(MediaFormat{MediaFormat::kRawPcm, format})) {
                throw DeviceError("the stage after the mic cannot take the new format");
            }
        }
        // A source that was configured but not started is rebound and stays idle.
        if (wasStarted && !startUnitLocked()) {
            return MediaFilterError{MediaFilterError::kSourceFailed};
        }
        QM_LOG_INFO("Mic rebound to '{}' after: {}", deviceName(), reason);
    } catch (const std::exception& e) {
        QM_LOG_ERROR("Mic could not rebind after {}: {}", reason, e.what());
        // Leave nothing behind that could start another rebind: the source now only waits or ends.
        removeDeviceListenersLocked();
        disposeUnitLocked();
        if (mayWait) {
            installDeviceListListenerLocked();
            return std::nullopt;
        }
        return MediaFilterError{MediaFilterError::kMicrophoneGone};
    }
    return std::nullopt;
}

std::string MicrophoneSourceCoreAudio::requestedUid() const
{
    std::lock_guard lock(nameMutex_);
    return requestedUid_;
}

bool MicrophoneSourceCoreAudio::chosenDevicePresent(const std::string& uid) const
{
    bool fellBack = false;
    // Resolving to a substitute device does not count as present.
    return enumerator_.resolve(uid, &fellBack) != hal::kNoObject && !fellBack;
}

std::string MicrophoneSourceCoreAudio::deviceUid() const
{
    std::lock_guard lock(nameMutex_);
    return boundUid_;
}

std::string MicrophoneSourceCoreAudio::deviceName() const
{
    std::lock_guard lock(nameMutex_);
    return boundName_;
}

// --- IO thread ------------------------------------------------------------------------------------

void MicrophoneSourceCoreAudio::onInput(hal::IInputUnit* unit, const hal::IoTimes& times, std::uint32_t frames,
                                        std::uint32_t blockAlign, float* buffer) noexcept
{
    if (!running_.load(std::memory_order_acquire)) {
        return;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(frames) * blockAlign;
    // A longer cycle would make render write past the end of the buffer.
    if (bytes == 0 || frames > kRenderCapacityFrames) {
        return; // the cycle is dropped
    }
    if (unit->render(frames, buffer) != hal::Status::ok) {
        return;
    }
    const std::uint64_t wall = options_.hostTimeToUnix100ns ? options_.hostTimeToUnix100ns(times.inputTime)
                                                             : hal::hostTimeToUnix100ns(times.inputTime);
    const auto latency = static_cast<std::uint64_t>(latency100ns_.load(std::memory_order_relaxed));
    IMediaSink* sink = sink_.load(std::memory_order_acquire);
    if (sink == nullptr) {
        return;
    }
    // This function is noexcept, so an exception from the allocation or the sink would end the
    // program if it got out.
    try {
        auto packet = std::make_shared<MediaPacketSample>();
        // The sound reached the device earlier than the callback time by the latency, so 12 ms
        // takes off 120000 units. The comparison keeps the unsigned subtraction from wrapping:
        // wall 5 with latency 8 gives 0.
        packet->timestamp = static_cast<std::int64_t>(wall > latency ? wall - latency : 0);
        // The packet points into the render buffer without copying, and the next cycle overwrites
        // it, so a sink that needs the audio after push returns has to copy it.
        packet->data = reinterpret_cast<const std::uint8_t*>(buffer);
        packet->size = bytes;
        sink->push(kStream, packet);
    } catch (...) {
        // The cycle's audio is lost; nothing escapes into the IO thread.
    }
}

} // namespace quavermint
