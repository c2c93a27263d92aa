/*
 * Runs the host's control loop, which starts and stops IO as programs begin and cease to record
 * the published source. Listener changes are posted to the bridge as events, and run() takes them
 * out one at a time and passes them to handle(). IO therefore starts in this loop alone, and
 * ioStarted keeps repeated notices from starting or stopping it twice.
 */
#include "driver/host/DriverHost.h"

#include "core/log/Log.h"
#include "core/util/MachineNames.h"

#include <algorithm>

namespace quavermint::driverhost {

using namespace host;

DriverHost::DriverHost(const std::string& modulePath, ISourcePublisher& publisher_)
    : module(modulePath), device(module), publisher(publisher_), engine(device, publisher, ringName()) {
    // Done in the body, once all members exist, because the driver may call the host through this
    // reference from here on.
    module.initialize(bridge.ref());
}

DriverHost::~DriverHost() { stopIO(); }

int DriverHost::run(const std::atomic<bool>& stop, const std::function<bool()>& healthy,
    const std::function<void()>& published) {
    std::string name = device.name();
    if (name.empty()) {
        name = "Quavermint Input";
    }
    // The callback only posts an event, so the IO work is left to the loop below, whichever thread
    // calls it.
    publisher.publish(name, [this](bool listening) {
        HostEvent event;
        event.kind = HostEvent::Kind::ListenersChanged;
        event.listening = listening;
        bridge.post(std::move(event));
    });
    published();
    int result = 0;
    while (!stop.load()) {
        if (!healthy()) {
            QM_LOG_ERROR("DriverHost: the sound server is gone; ending");
            result = 1;
            break;
        }
        // The wait is bounded so that stop and healthy() are looked at again even when no event
        // comes.
        const std::optional<HostEvent> event = bridge.next(std::chrono::milliseconds(200));
        if (!event) {
            continue;
        }
        if (event->kind == HostEvent::Kind::Shutdown) {
            break;
        }
        handle(*event);
    }
    // Every way out of the loop passes here; without running IO it does nothing.
    stopIO();
    return result;
}

void DriverHost::handle(const HostEvent& event) {
    switch (event.kind) {
    case HostEvent::Kind::ListenersChanged:
        listenersChanged(event.listening);
        break;
    case HostEvent::Kind::PropertiesChanged: {
        const bool named = std::any_of(event.addresses.begin(), event.addresses.end(),
            [](const PropertyAddress& address) { return address.selector == kObjectPropertyName; });
        if (event.object == kDeviceObject && named) {
            const std::string name = device.name();
            // An unreadable name leaves the published description as it was.
            if (!name.empty()) {
                publisher.setDescription(name);
            }
        }
        break; // rate and format notices: the IO engine follows the device's clock seed
    }
    case HostEvent::Kind::ConfigurationChange: {
        // Remembered so that a change made while idle does not start the engine. A refused change
        // still restarts one that was running.
        const bool wasRunning = engine.running();
        engine.stop();
        const Status status = device.performConfigurationChange(event.action);
        bridge.dropRepeatsOf(event);
        if (status != kStatusOK) {
            QM_LOG_WARN("DriverHost: the device refused the configuration change {} ({})", event.action, status);
        }
        if (wasRunning) {
            engine.start();
        }
        break;
    }
    case HostEvent::Kind::Shutdown:
        break;
    }
}

void DriverHost::listenersChanged(bool listening) {
    if (listening) {
        startIO();
    } else {
        stopIO();
    }
}

void DriverHost::startIO() {
    if (ioStarted.load()) {
        return;
    }
    QM_LOG_INFO("DriverHost: a program records the source; starting IO");
    publisher.discardPending();
    device.startIO();
    engine.start();
    ioStarted.store(true);
}

void DriverHost::stopIO() {
    if (!ioStarted.load()) {
        return;
    }
    // The engine goes first, since it runs its cycles on the device that is stopped next;
    // startIO() uses the opposite order.
    engine.stop();
    device.stopIO();
    ioStarted.store(false);
    QM_LOG_INFO("DriverHost: no program records the source any more; IO stopped");
}

} // namespace quavermint::driverhost
