#pragma once

// QuavermintDriverHost's core: our stand-in for the system audio server with one driver loaded. It
// initialises the driver with the host bridge, publishes the device on the sound server under the
// device's name, starts the device's IO when a program starts recording the source and stops it when
// the last one stops, renames the source when the device's name changes, and performs the
// configuration changes the device asks for (between IO cycles).
//
// Everything but the IO cycles and the publisher's callbacks runs on the thread that calls run().
#include "driver/host/DriverDevice.h"
#include "driver/host/DriverModule.h"
#include "driver/host/HostBridge.h"
#include "driver/host/IOEngine.h"
#include "driver/host/SourcePublisher.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace quavermint::driverhost {

class DriverHost final {
public:
    // Loads the driver at `modulePath` (throws DriverLoadError). The publisher must outlive the host.
    DriverHost(const std::string& modulePath, ISourcePublisher& publisher);
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // Publishes the device (then calls `published`) and serves until `stop` is set (checked at least
    // every 200 ms) or `healthy` says the sound server is gone. Stops IO before it returns. Returns 0
    // after a stop, 1 when the server was lost. Throws PublishError when the device cannot be
    // published.
    int run(const std::atomic<bool>& stop, const std::function<bool()>& healthy = [] { return true; },
        const std::function<void()>& published = [] {});

    // Posts an event as if it came from the driver or the publisher (tests, signal handling threads).
    void post(HostEvent event) { bridge.post(std::move(event)); }

    bool ioRunning() const { return ioStarted.load(); }

private:
    void handle(const HostEvent& event);
    void listenersChanged(bool listening);
    void startIO();
    void stopIO();

    // Declaration order is teardown order in reverse: the driver may call the bridge until it is
    // unloaded, and the engine must stop before the device and the module go.
    HostBridge bridge;
    DriverModule module;
    DriverDevice device;
    ISourcePublisher& publisher;
    IOEngine engine;
    std::atomic<bool> ioStarted{false};
};

} // namespace quavermint::driverhost
