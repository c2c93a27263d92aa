#pragma once

// A driver module loaded the way the system audio server loads a plug-in: dlopen, the factory for the
// plug-in type, QueryInterface for the driver interface (then the factory's reference is released),
// and Initialize with the host's table. The host and the test harness both load drivers with it.
//
// Owned by one thread; not copyable. The module stays loaded while the object lives; the object must
// go before the host table it was initialised with (the driver may call the host until it unloads).
#include "driver/DriverPlatform.h"
#include "driver/HostInterface.h"

#include <stdexcept>
#include <string>

namespace quavermint::driverhost {

class DriverLoadError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DriverModule final {
public:
    // Loads `path` and obtains the driver interface. With `platform`, installs it before the factory
    // runs (harnesses driving the clock). Throws DriverLoadError naming the step that failed.
    explicit DriverModule(const std::string& path, const host::DriverPlatform* platform = nullptr);
    ~DriverModule();
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    // Hands the driver the host's table. Throws DriverLoadError when the driver refuses it.
    void initialize(host::HostRef host);

    host::DriverRef driver() const { return driverRef; }
    const host::DriverInterface& table() const { return **driverRef; }
    const std::string& path() const { return modulePath; }

private:
    std::string modulePath;
    void* handle = nullptr;
    host::DriverRef driverRef = nullptr;
};

} // namespace quavermint::driverhost
