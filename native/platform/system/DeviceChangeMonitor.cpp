/*
 * Turns property notifications of the sound server into calls of one callback. start adds the
 * system listeners and then a name listener for each watchable device; a change of the device list
 * rebuilds the name listeners before the callback is told. The atomic running_ lets a notification
 * that arrives during a stop return early, while mutex_ keeps a rebuild on the notification thread
 * apart from one in start and from the clearing in stop. Exceptions are caught and logged at each
 * listener's entry, so none passes into the server.
 */
#include "platform/system/DeviceChangeMonitor.h"

#include "core/log/Log.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace quavermint {

namespace {

struct SystemListenerSpec {
    hal::Selector selector;
    const char* failure; // logged with ": {status}", thrown without
};

// Row i fills systemListeners_[i], so the order here must match the one given for that array, and
// another row needs a larger array.
constexpr SystemListenerSpec kSystemListeners[] = {
    {hal::Selector::devices, "Failed to add system devices listener"},
    {hal::Selector::defaultInputDevice, "Failed to add default input device listener"},
    {hal::Selector::defaultOutputDevice, "Failed to add default output device listener"},
};

} // namespace

DeviceChangeMonitor::DeviceChangeMonitor(hal::ISoundServer& server) : server_(server) {}

DeviceChangeMonitor::~DeviceChangeMonitor()
{
    // An exception that left a destructor would end the program.
    try {
        stop();
    } catch (...) {
        // stop() logs its own failures; nothing may leave a destructor.
    }
}

void DeviceChangeMonitor::start(std::function<void()> onChange)
{
    if (running_.load()) {
        return;
    }
    // Raised before any listener is added, because the listeners ignore notifications while it is
    // false and an early change would be lost. The callback is also stored before registration, so
    // no listener can read it half written.
    running_.store(true);
    onChange_ = std::move(onChange);
    try {
        // Throws when a system listener cannot be added, which skips the name listeners too.
        // running_ stays true, so that a later stop still removes what was added.
        registerSystemListeners();
        rebuildPerDeviceNameListeners();
        QM_LOG_INFO("DeviceChangeMonitor started");
    } catch (const std::exception& e) {
        QM_LOG_ERROR("DeviceChangeMonitor::start exception: {}", e.what());
    } catch (...) {
        QM_LOG_ERROR("DeviceChangeMonitor::start unknown exception");
    }
}

void DeviceChangeMonitor::stop()
{
    // The exchange makes a repeated stop, such as the destructor's after an explicit one, do
    // nothing. Lowering the flag before the removals also makes notifications that still arrive
    // return at once.
    if (!running_.exchange(false)) {
        return;
    }
    try {
        // System listeners go first and without the lock. Their handler takes mutex_ when the
        // device list changes, so a synchronous removal with the lock held could wait for a
        // handler that waits for the lock. Once they are gone, no notification can start a rebuild
        // that refills watched_ after it is cleared.
        for (hal::ListenerId& id : systemListeners_) {
            if (id != hal::kNoListener) {
                server_.removePropertyListener(id);
                id = hal::kNoListener;
            }
        }
        {
            std::lock_guard lock(mutex_);
            for (const auto& [device, id] : watched_) {
                if (id != hal::kNoListener) {
                    server_.removePropertyListener(id);
                }
            }
            watched_.clear();
        }
        QM_LOG_INFO("DeviceChangeMonitor stopped");
    } catch (const std::exception& e) {
        QM_LOG_ERROR("DeviceChangeMonitor::stop exception: {}", e.what());
    } catch (...) {
        QM_LOG_ERROR("DeviceChangeMonitor::stop unknown exception");
    }
}

// Stops at the first failure. If the second row fails, slot 0 keeps its listener, slot 1 is reset
// to kNoListener and the third row is never tried.
void DeviceChangeMonitor::registerSystemListeners()
{
    for (std::size_t i = 0; i < std::size(kSystemListeners); ++i) {
        const hal::PropertyAddress address = hal::globalAddress(kSystemListeners[i].selector);
        const hal::Status status = server_.addPropertyListener(
            hal::kSystemObject, std::span(&address, 1),
            [this](hal::ObjectId, std::span<const hal::PropertyAddress> changed) { systemPropertyListener(changed); },
            systemListeners_[i]);
        if (status != hal::Status::ok) {
            systemListeners_[i] = hal::kNoListener;
            QM_LOG_ERROR("{}: {}", kSystemListeners[i].failure, status);
            throw std::runtime_error(kSystemListeners[i].failure);
        }
    }
}

// Drops the old name listeners and adds new ones for the present devices. When the devices go from
// 41 and 57 to 41 alone, both listeners are removed and 41 gets a new one, while 57 stays in the
// map with kNoListener, which later passes skip.
void DeviceChangeMonitor::rebuildPerDeviceNameListeners()
{
    std::lock_guard lock(mutex_);
    for (auto& [device, id] : watched_) {
        if (id != hal::kNoListener) {
            server_.removePropertyListener(id);
            id = hal::kNoListener;
        }
    }
    hal::ObjectList devices;
    if (server_.getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::devices), devices) != hal::Status::ok) {
        // The old listeners are gone by now, so name changes go unnoticed until a later rebuild
        // can read the list.
        return;
    }
    const hal::PropertyAddress name = hal::globalAddress(hal::Selector::name);
    for (hal::ObjectId device : devices) {
        if (device == hal::kNoObject || !isWatchable(device)) {
            continue;
        }
        hal::ListenerId id = hal::kNoListener;
        const hal::Status status = server_.addPropertyListener(
            device, std::span(&name, 1),
            [this](hal::ObjectId object, std::span<const hal::PropertyAddress> changed) {
                devicePropertyListener(object, changed);
            },
            id);
        if (status == hal::Status::ok) {
            watched_[device] = id;
        } else {
            // One device that refuses its listener does not stop the others; it gets no new entry
            // in watched_.
            QM_LOG_WARN("Failed to add name listener for device {}: {}", device, status);
        }
    }
}

// Properties that cannot be read do not cause a skip.
bool DeviceChangeMonitor::isWatchable(hal::ObjectId device) const
{
    std::uint32_t value = 0;
    if (server_.getUInt32(device, hal::globalAddress(hal::Selector::isHidden), value) == hal::Status::ok && value != 0) {
        return false;
    }
    if (server_.getUInt32(device, hal::globalAddress(hal::Selector::objectClass), value) == hal::Status::ok
        && value == static_cast<std::uint32_t>(hal::ClassId::aggregateDevice)) {
        return false;
    }
    if (server_.getUInt32(device, hal::globalAddress(hal::Selector::transportType), value) == hal::Status::ok
        && value == static_cast<std::uint32_t>(hal::TransportType::virtualDevice)) {
        return false;
    }
    hal::ObjectList inputs;
    hal::ObjectList outputs;
    const bool inputsRead =
        server_.getObjectList(device, hal::inputAddress(hal::Selector::streams), inputs) == hal::Status::ok;
    const bool outputsRead =
        server_.getObjectList(device, hal::outputAddress(hal::Selector::streams), outputs) == hal::Status::ok;
    // Skips a device only when both stream lists were read and both are empty. If the input list
    // cannot be read and the output list is empty, the device is still watched.
    return !(inputsRead && outputsRead && inputs.empty() && outputs.empty());
}

void DeviceChangeMonitor::systemPropertyListener(std::span<const hal::PropertyAddress> changed)
{
    if (!running_.load()) {
        return;
    }
    try {
        // Each address is handled by itself, so a notification that carries both a new default
        // input and a new device list calls the callback twice.
        for (const hal::PropertyAddress& address : changed) {
            handleSystemPropertyChanged(address);
        }
    } catch (const std::exception& e) {
        QM_LOG_ERROR("SystemPropertyListener exception: {}", e.what());
    } catch (...) {
        QM_LOG_ERROR("SystemPropertyListener unknown exception");
    }
}

void DeviceChangeMonitor::handleSystemPropertyChanged(const hal::PropertyAddress& address)
{
    // Checked again for each address, because stop can lower the flag, or the callback can take a
    // while, between two of them.
    if (!running_.load()) {
        return;
    }
    switch (address.selector) {
    case hal::Selector::defaultInputDevice:
        QM_LOG_INFO("Default input device changed");
        break;
    case hal::Selector::defaultOutputDevice:
        QM_LOG_INFO("Default output device changed");
        break;
    case hal::Selector::devices:
        QM_LOG_INFO("System devices list changed");
        // Done before notifyChange, so that renames of a new device are already watched when the
        // callback runs. The lock is released on return, so the callback runs without it.
        rebuildPerDeviceNameListeners();
        break;
    default:
        // Other selectors return here and do not reach the callback.
        return;
    }
    notifyChange();
}

void DeviceChangeMonitor::devicePropertyListener(hal::ObjectId device, std::span<const hal::PropertyAddress> changed)
{
    if (!running_.load()) {
        return;
    }
    try {
        for (const hal::PropertyAddress& address : changed) {
            handleDevicePropertyChanged(device, address);
        }
    } catch (const std::exception& e) {
        QM_LOG_ERROR("DevicePropertyListener exception: {}", e.what());
    } catch (...) {
        QM_LOG_ERROR("DevicePropertyListener unknown exception");
    }
}

void DeviceChangeMonitor::handleDevicePropertyChanged(hal::ObjectId device, const hal::PropertyAddress& address)
{
    if (!running_.load() || address.selector != hal::Selector::name) {
        return;
    }
    QM_LOG_INFO("Device name changed for id {}", device);
    notifyChange();
}

void DeviceChangeMonitor::notifyChange()
{
    if (onChange_) {
        onChange_();
    }
}

} // namespace quavermint
