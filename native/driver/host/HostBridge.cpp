#include "driver/host/HostBridge.h"

namespace quavermint::driverhost {

HostBridge::HostBridge() {
    table.PropertiesChanged = &propertiesChanged;
    table.RequestDeviceConfigurationChange = &requestConfigurationChange;
    table.owner = this;
}

void HostBridge::post(HostEvent event) {
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    arrived.notify_one();
}

std::optional<HostEvent> HostBridge::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, timeout, [this] { return !events.empty(); })) {
        return std::nullopt;
    }
    HostEvent event = std::move(events.front());
    events.pop_front();
    return event;
}

void HostBridge::dropRepeatsOf(const HostEvent& performed) {
    std::lock_guard lock(mutex);
    std::erase_if(events, [&](const HostEvent& event) {
        return event.kind == HostEvent::Kind::ConfigurationChange && event.object == performed.object
            && event.action == performed.action;
    });
}

host::Status HostBridge::propertiesChanged(host::HostRef host, host::ObjectID object, std::uint32_t count,
    const host::PropertyAddress* addresses) {
    if (host == nullptr || (count > 0 && addresses == nullptr)) {
        return host::kIllegalOperationError;
    }
    try {
        HostEvent event;
        event.kind = HostEvent::Kind::PropertiesChanged;
        event.object = object;
        event.addresses.assign(addresses, addresses + count);
        static_cast<const Table*>(host)->owner->post(std::move(event));
    } catch (...) {
        return host::kUnsupportedOperationError; // no memory: the notice is lost, the driver goes on
    }
    return host::kStatusOK;
}

host::Status HostBridge::requestConfigurationChange(host::HostRef host, host::ObjectID device, std::uint64_t action,
    void*) {
    if (host == nullptr) {
        return host::kIllegalOperationError;
    }
    try {
        HostEvent event;
        event.kind = HostEvent::Kind::ConfigurationChange;
        event.object = device;
        event.action = action;
        static_cast<const Table*>(host)->owner->post(std::move(event));
    } catch (...) {
        return host::kUnsupportedOperationError;
    }
    return host::kStatusOK;
}

} // namespace quavermint::driverhost
