#pragma once

// The host's side of the driver's host interface, and the event queue of the host's control thread.
//
// The driver calls the host from its entry points, its timer and dispatch threads and while holding
// its own mutex. So the bridge never answers in place: it queues an event and returns at once. The
// queue's lock is a leaf (nothing else is taken while it is held, and no driver code runs under it).
// The sound-server publisher posts its listener changes into the same queue.
#include "driver/HostInterface.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace quavermint::driverhost {

struct HostEvent {
    enum class Kind {
        PropertiesChanged,   // object, addresses
        ConfigurationChange, // object (the device), action
        ListenersChanged,    // listening
        Shutdown,
    };
    Kind kind = Kind::Shutdown;
    host::ObjectID object = 0;
    std::vector<host::PropertyAddress> addresses;
    std::uint64_t action = 0;
    bool listening = false;
};

class HostBridge final {
public:
    HostBridge();
    HostBridge(const HostBridge&) = delete;
    HostBridge& operator=(const HostBridge&) = delete;

    // What the driver is initialised with. Valid while the bridge lives.
    host::HostRef ref() const { return &table; }

    // Any thread; never blocks beyond the queue's lock.
    void post(HostEvent event);

    // The control thread: the next event, or nothing after `timeout`.
    std::optional<HostEvent> next(std::chrono::milliseconds timeout);

    // The control thread, after performing a configuration change: drops queued requests for the same
    // change (several property reads may have asked for it before it was performed once).
    void dropRepeatsOf(const HostEvent& performed);

private:
    struct Table : host::HostInterface {
        HostBridge* owner;
    };

    static host::Status propertiesChanged(host::HostRef host, host::ObjectID object, std::uint32_t count,
        const host::PropertyAddress* addresses);
    static host::Status requestConfigurationChange(host::HostRef host, host::ObjectID device, std::uint64_t action,
        void* info);

    Table table;
    std::mutex mutex; // guards events; a leaf lock
    std::condition_variable arrived;
    std::deque<HostEvent> events;
};

} // namespace quavermint::driverhost
