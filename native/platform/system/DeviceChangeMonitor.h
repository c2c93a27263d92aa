#pragma once

#include "platform/hal/ISoundServer.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace quavermint {

// Watches the sound server for changes that matter to a device list shown to the user: devices
// appearing or disappearing, the default input or output changing, a device's name changing; and
// calls one callback whenever one happens. Listens on the system object for the device list and
// the two defaults, and on every real device (not hidden, not an aggregate, not virtual, with an
// input or output stream) for its name; the per-device listeners are rebuilt whenever the device
// list changes.
//
// start/stop on the owner's thread; the listeners and the callback run on the server's
// notification thread (the callback without any lock held; it must be quick). Lives until
// destroyed; destruction stops it. Not copyable.
class DeviceChangeMonitor final {
public:
    explicit DeviceChangeMonitor(hal::ISoundServer& server);
    ~DeviceChangeMonitor();
    DeviceChangeMonitor(const DeviceChangeMonitor&) = delete;
    DeviceChangeMonitor& operator=(const DeviceChangeMonitor&) = delete;

    // Does nothing when running. Listener failures are logged; the monitor then runs with the
    // listeners it managed to add.
    void start(std::function<void()> onChange);
    // Removes every listener; no callback runs after it returns (the removals are synchronous).
    void stop();

    bool isRunning() const noexcept { return running_.load(); }

private:
    void registerSystemListeners();
    void rebuildPerDeviceNameListeners();
    bool isWatchable(hal::ObjectId device) const;
    void systemPropertyListener(std::span<const hal::PropertyAddress> changed);
    void handleSystemPropertyChanged(const hal::PropertyAddress& address);
    void devicePropertyListener(hal::ObjectId device, std::span<const hal::PropertyAddress> changed);
    void handleDevicePropertyChanged(hal::ObjectId device, const hal::PropertyAddress& address);
    void notifyChange();

    hal::ISoundServer& server_;
    std::atomic<bool> running_{false};
    // Written by start() before any listener exists; read by the listeners.
    std::function<void()> onChange_;
    // The system listeners, in the order devices, default input, default output (0 = not added).
    hal::ListenerId systemListeners_[3] = {hal::kNoListener, hal::kNoListener, hal::kNoListener};

    std::mutex mutex_; // guards watched_
    // Devices that carry (or carried) a name listener, with that listener (0 once removed).
    std::map<hal::ObjectId, hal::ListenerId> watched_;
};

} // namespace quavermint
