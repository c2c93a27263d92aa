#pragma once

// The driver's one state record, created when the module is loaded and living until it is unloaded
// (the process ends). Every entry of the driver's table works on it.
//
// Threads: the host calls the entries on its own threads; DoIOOperation and GetZeroTimeStamp run on
// the IO thread and take no lock; StartIO, StopIO and the retry timer serialise on `mutex`; property
// reads and writes take no lock. Fields that more than one thread writes or reads are atomics; the
// comment of each says who writes it.
#include "core/ring/RingReader.h"
#include "core/ipc/DriverIPCClient.h"
#include "driver/DriverPlatform.h"
#include "driver/HostInterface.h"
#include "driver/module/BuiltinPlatform.h"
#include "driver/module/DeviceRing.h"
#include "driver/module/DriverLog.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quavermint::driver {

// Object ids of the plug-in and its one device.
inline constexpr host::ObjectID kPlugInObject = host::kPlugInObject;
inline constexpr host::ObjectID kDeviceObject = 2;
inline constexpr host::ObjectID kStreamObject = 3;
inline constexpr host::ObjectID kVolumeObject = 4;

inline constexpr std::uint32_t kZeroTimeStampPeriod = 16384;
inline constexpr std::uint32_t kMinBufferFrames = 128;
inline constexpr std::uint32_t kMaxBufferFrames = 4096;
inline constexpr float kDecibelFloor = -96.0f;

inline constexpr const char* kDriverVersion = "1.3.0";
inline constexpr const char* kDeviceName = "Quavermint Input";
inline constexpr const char* kDeviceNameNoSource = "Quavermint Input (no source)";
inline constexpr const char* kManufacturer = "Quavermint";
inline constexpr const char* kDeviceUID = "com.quavermint.device";
inline constexpr const char* kModelUID = "com.quavermint.model";
inline constexpr const char* kBundleID = "com.quavermint.driver";

struct Timebase {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};

struct DriverState {
    DriverState();
    ~DriverState();
    DriverState(const DriverState&) = delete;
    DriverState& operator=(const DriverState&) = delete;

    host::DriverInterface** driverRef = nullptr; // set by the factory
    std::atomic<host::HostRef> host{nullptr};    // Initialize writes; everyone reads
    std::atomic<std::uint32_t> refCount{1};      // AddRef, Release, QueryInterface
    std::atomic<std::int32_t> ioClientCount{0};  // StartIO, StopIO; never below 0
    std::atomic<bool> noSource{false};           // StartIO, StopIO, Retry (under mutex); property reads

    std::mutex mutex; // serialises IO start, stop and retry; guards both timers, ioRunning and ipc
    host::PlatformTimer* retryTimer = nullptr;
    host::PlatformTimer* watchTimer = nullptr; // looks for a service that went quiet
    bool ioRunning = false; // the IO start work is done and its stop work is not

    // The device clock. StartIO and PerformDeviceConfigurationChange reset it; GetZeroTimeStamp (IO
    // thread) advances it.
    std::atomic<std::uint64_t> anchorHostTime{0};
    std::atomic<std::uint64_t> periodCount{0};
    std::atomic<std::uint64_t> clockSeed{1};       // also the IO thread (rate adoption)
    std::atomic<double> hostTicksPerFrame{0};      // also the IO thread (rate adoption)

    std::atomic<double> sampleRate{48000};         // property writes, configuration changes, IO thread
    std::atomic<std::uint32_t> bufferFrameSize{512};
    std::atomic<float> volumeScalar{1.0f};
    std::atomic<std::uint32_t> channels{2};        // 1 or 2

    DeviceRing ring;
    ipc::DriverIPCClient ipc; // under mutex only

    // Liveness of the service, kept by the IO thread; StartIO and Retry reset it under mutex before
    // IO runs.
    std::atomic<std::uint32_t> lastHeartbeat{0};
    std::atomic<std::uint64_t> heartbeatChangedAt{0};
    // The ring's heartbeat has been quiet for longer than a beat and a half while IO runs: set by the
    // IO thread (once per silence, which also dispatches the start of the watch timer), cleared under
    // mutex by StartIO, StopIO and the watch once the ring beats again or the service is back on a new
    // ring.
    std::atomic<bool> ringQuiet{false};
    // The last ring rate the IO thread found unplayable (logged once per rate). IO thread only.
    std::atomic<std::uint32_t> lastUnplayableRate{0};
    // The IO thread's view of slot 0 and its channel-conversion buffer, sized by the first StartIO
    // for the largest buffer and ring format, grown by the IO thread only if a larger request comes.
    // The device has one IO thread at a time, so one buffer serves it (no thread-local storage in
    // a module that may be unloaded).
    RingReader deviceReader{kDeviceSlot, 0, 0};
    std::vector<float> conversionScratch;

    DriverLog log;
    Timebase timebase; // set by the factory, read-only afterwards

    // What the driver takes from the system; the built-in one unless a harness installed another
    // before the factory ran.
    BuiltinPlatform builtinPlatform;
    host::DriverPlatform platform{};
    bool created = false; // the factory ran; written by the factory only

    // Helpers used throughout the driver.
    std::uint64_t now() const { return platform.hostTime(platform.context); }
    double ticksPerFrameAt(double rate) const;
    // The one place the retry timer is cancelled and released. Caller holds `mutex`.
    void cancelRetryTimerLocked();
    // The same for the watch timer.
    void cancelWatchTimerLocked();
    // Sends one PropertiesChanged to the host, when there is one. Not from the IO thread.
    void notify(host::ObjectID object, std::initializer_list<host::PropertyAddress> addresses) const;
};

// The module's one record.
DriverState& driverState();

// The device's name as it stands.
inline const char* currentDeviceName(const DriverState& state) {
    return state.noSource.load() ? kDeviceNameNoSource : kDeviceName;
}

} // namespace quavermint::driver
