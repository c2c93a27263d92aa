#pragma once

#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/BaseMediaFilter.h"
#include "core/pipeline/IMediaSink.h"
#include "platform/hal/HostTime.h"
#include "platform/hal/ISoundServer.h"
#include "platform/os/IDispatchQueue.h"
#include "platform/system/AudioInputDeviceEnumerator.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quavermint {

// Captures one input device (a microphone, an interface, any selectable input) through the sound
// server's input unit and pushes its audio as 32-bit float packets on stream 1 into the next
// filter, stamped with wall-clock time minus the device's input latency.
//
// The source either follows the system's default input (empty UID, or the chosen device was
// missing and the default was taken instead) or holds on to the chosen device. When the device
// goes away, changes format or the default input changes, it rebinds on a thread of its own (at
// most one at a time). When the chosen device vanishes, a combined capture (continueWithoutMic)
// waits for it to come back while the rest of the take goes on; a microphone-only capture reports
// MediaFilterError 514 once.
//
// Always made with std::make_shared: a rebind keeps the source alive with a strong reference.
//
// Threads: the engine's thread calls config, start, stop, setSink and the accessors; the unit's IO
// thread runs the input callback; the server's notification thread runs the listener; rebinds run
// on their own thread (or on Options::rebindQueue). config, start, stop and a rebind serialise on
// one lock, so a stop that arrives during a rebind waits for it.
class MicrophoneSourceCoreAudio final : public BaseMediaFilter,
                                        public std::enable_shared_from_this<MicrophoneSourceCoreAudio> {
public:
    struct Options {
        // How long config waits for the answer to a microphone access request; an unanswered
        // request counts as refused for that attempt.
        std::chrono::milliseconds authorizationTimeout{std::chrono::seconds(30)};
        // Where rebinds run; null: a new thread for each rebind. Tests pass a ManualExecutor.
        os::IDispatchQueue* rebindQueue = nullptr;
        // Host time of an IO cycle to wall-clock 100-ns units; empty: hal::hostTimeToUnix100ns.
        // Called on the IO thread: must be real-time safe.
        std::function<std::uint64_t(hal::HostTime)> hostTimeToUnix100ns;
    };

    static constexpr int kStream = 1;
    static constexpr std::uint32_t kRenderCapacityFrames = 8192;

    // `server` must outlive the source and any rebind it runs (see waitForRebind).
    MicrophoneSourceCoreAudio(hal::ISoundServer& server, std::shared_ptr<IMediaSink> next);
    MicrophoneSourceCoreAudio(hal::ISoundServer& server, std::shared_ptr<IMediaSink> next, Options options);
    ~MicrophoneSourceCoreAudio() override;
    MicrophoneSourceCoreAudio(const MicrophoneSourceCoreAudio&) = delete;
    MicrophoneSourceCoreAudio& operator=(const MicrophoneSourceCoreAudio&) = delete;

    // Replaces the filter the packets go to. Only while the source is not running.
    void setSink(std::shared_ptr<IMediaSink> next);

    // Checks microphone access (asking for it when not determined, waiting at most
    // Options::authorizationTimeout), binds the device for `deviceUid` (empty: the default input;
    // a missing device falls back to the default), builds the input unit and installs the
    // listeners. Returns the format delivered: float32, 1 or 2 channels, the device's nominal rate
    // (48000 when unreadable). Throws PermissionError "Microphone access denied", DeviceError (no
    // device, unit set-up) or FormatError "Input device will not deliver ...".
    AudioDescription config(const std::string& deviceUid);

    // Starts the unit. Before config: logs "Mic start() before config()" and stays idle. When the
    // unit does not start: with continueWithoutMic, waits for the device list to change; otherwise
    // reports MediaFilterError 2. Never throws.
    void start() override;
    // Stops the unit and removes every listener it installed, so no rebind starts afterwards.
    // Waits for a rebind that is running. Never throws.
    void stop() override;
    // Inherited from BaseMediaFilter: any thread; once it returns no call of the old callback is
    // in flight.
    using BaseMediaFilter::setErrorCallback;

    // Blocks until no rebind thread runs (joins it). For owners that release the sound server
    // afterwards (tests). Not from a listener, a rebind or the error callback.
    void waitForRebind();

    // Copies of the bound device's UID and name. Any thread.
    std::string deviceUid() const;
    std::string deviceName() const;
    // The source tracks the default input (empty UID, or the chosen device was missing).
    bool followsDefault() const { return followsDefault_.load(std::memory_order_acquire); }
    // The chosen device is gone and the source waits for the device list to change.
    bool waitingForDevice() const { return waitingForDevice_.load(std::memory_order_acquire); }

    // The take continues without the microphone when it is gone. The combined-capture builder sets
    // it after config; the microphone-only builder leaves it false. Read by the rebind thread.
    std::atomic<bool> continueWithoutMic{false};

private:
    // --- under controlMutex_ ---
    AudioDescription configureLocked(const std::string& deviceUid);
    void buildUnit(hal::ObjectId device, const AudioDescription& format);
    // False when the unit failed to start and the failure is to be reported (code 2).
    bool startUnitLocked();
    void stopUnitLocked();
    void disposeUnitLocked();
    void installDeviceListenersLocked();
    void removeDeviceListenersLocked();
    void installDeviceListListenerLocked();
    void removeDeviceListListenerLocked();
    // Runs the rebind for `reason`; returns the code to report, if any.
    std::optional<MediaFilterError> rebindLocked(const std::string& reason);

    // --- any thread ---
    void checkMicrophoneAccess() const;
    bool waitForMicrophoneAnswer() const;
    void refreshDeviceLatency();
    void rebindAsync(const std::string& reason);
    void runRebind(const std::string& reason);
    std::string requestedUid() const;
    // True when `uid` names a present, selectable device (no fall-back).
    bool chosenDevicePresent(const std::string& uid) const;

    // --- notification thread ---
    void onPropertiesChanged(hal::ObjectId object, std::span<const hal::PropertyAddress> changed);

    // --- IO thread, real time: no locks, no logging; allocates only the packet record ---
    void onInput(hal::IInputUnit* unit, const hal::IoTimes& times, std::uint32_t frames, std::uint32_t blockAlign,
                 float* buffer) noexcept;

    hal::ISoundServer& server_;
    const AudioInputDeviceEnumerator enumerator_;
    const Options options_;

    std::mutex controlMutex_; // guards the members below up to nameMutex_
    std::shared_ptr<IMediaSink> next_;
    std::unique_ptr<hal::IInputUnit> unit_;
    hal::ObjectId device_ = hal::kNoObject;
    AudioDescription format_{};
    std::vector<float> renderBuffer_; // the unit renders into it; sized before the unit is built
    hal::ListenerId systemListener_ = hal::kNoListener;     // default input
    hal::ListenerId deviceListener_ = hal::kNoListener;     // latency, format, alive
    hal::ListenerId deviceListListener_ = hal::kNoListener; // while waiting for a device

    mutable std::mutex nameMutex_; // guards the three strings below
    std::string requestedUid_;
    std::string boundUid_;
    std::string boundName_;

    std::mutex threadMutex_; // guards rebindThread_
    std::thread rebindThread_;

    // Written under controlMutex_ (and stop/start), read by the listener and the IO thread.
    std::atomic<hal::ObjectId> boundDevice_{hal::kNoObject};
    std::atomic<bool> followsDefault_{true};
    std::atomic<double> latency100ns_{0.0};
    std::atomic<IMediaSink*> sink_{nullptr}; // next_.get(), for the IO thread
    std::atomic<bool> running_{false};        // the unit runs
    std::atomic<bool> started_{false};        // start was called and stop not yet
    std::atomic<bool> stopRequested_{false};  // stop was called and start not since: no rebind
    std::atomic<bool> waitingForDevice_{false};
    std::atomic<bool> rebindPending_{false};
};

} // namespace quavermint
