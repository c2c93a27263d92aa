#pragma once

// The built driver module as the audio server sees it, for tests: a private copy of
// QuavermintDriver.so is loaded (so each test gets a fresh state record, even when several tests run
// in one process), with a ManualPlatform driving its clock and workers and a RecordingHost as its
// host. The driver's log and load marker go to the test's own folder.
//
// Helpers wrap the table's entries; they fail the test (ADD_FAILURE) on an unexpected status.
#include "driver/HostInterface.h"
#include "driver/HostString.h"
#include "driver/ManualPlatform.h"
#include "driver/RecordingHost.h"
#include "driver/host/DriverModule.h"
#include "support/TempDir.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quavermint::test {

// Where the build put the module.
std::string builtDriverModulePath();
// Where the build put QuavermintDriverHost.
std::string builtDriverHostPath();
// A private copy of the module in `folder`: a module loaded from there has a state record of its own.
std::string copyOfBuiltModule(const TempDir& folder);

class LoadedDriver final {
public:
    // Loads a copy of the built module from `folder`; QUAVERMINT_DRIVER_LOG and
    // QUAVERMINT_DRIVER_MARKER must already point into a test folder (DriverTestEnvironment).
    LoadedDriver(const TempDir& folder, ManualPlatform& platform, RecordingHost& host);
    ~LoadedDriver();
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    const host::DriverInterface& table() const { return module->table(); }
    // The loaded module, for the host's own classes (DriverDevice) to drive.
    driverhost::DriverModule& loadedModule() const { return *module; }
    host::DriverRef ref() const { return module->driver(); }

    // Property access on one address (scope global and main element unless given).
    bool has(host::ObjectID object, host::Selector selector, host::Scope scope = host::kScopeGlobal) const;
    bool settable(host::ObjectID object, host::Selector selector, host::Scope scope = host::kScopeGlobal) const;
    host::Status size(host::ObjectID object, host::Selector selector, std::uint32_t& size,
        host::Scope scope = host::kScopeGlobal) const;
    host::Status get(host::ObjectID object, host::Selector selector, void* data, std::uint32_t capacity,
        std::uint32_t& size, host::Scope scope = host::kScopeGlobal, const void* qualifier = nullptr,
        std::uint32_t qualifierSize = 0) const;
    host::Status set(host::ObjectID object, host::Selector selector, const void* data, std::uint32_t dataSize,
        host::Scope scope = host::kScopeGlobal) const;

    template <class T>
    T read(host::ObjectID object, host::Selector selector, host::Scope scope = host::kScopeGlobal) const {
        T value{};
        std::uint32_t written = 0;
        const host::Status status = get(object, selector, &value, sizeof value, written, scope);
        expectRead(status, written, sizeof value, object, selector);
        return value;
    }
    template <class T>
    host::Status write(host::ObjectID object, host::Selector selector, const T& value,
        host::Scope scope = host::kScopeGlobal) const {
        return set(object, selector, &value, sizeof value, scope);
    }
    // A string property's text (the reference is released).
    std::string readString(host::ObjectID object, host::Selector selector) const;
    // A list property read with a buffer of `capacity` bytes.
    template <class T>
    std::vector<T> readList(host::ObjectID object, host::Selector selector, std::uint32_t capacity,
        host::Scope scope = host::kScopeGlobal) const {
        std::vector<std::uint8_t> buffer(capacity + 16, 0xAB); // guard bytes behind the buffer
        std::uint32_t written = 0;
        const host::Status status = get(object, selector, buffer.data(), capacity, written, scope);
        expectList(status, written, capacity, sizeof(T), buffer);
        std::vector<T> items(written / sizeof(T));
        if (!items.empty()) {
            std::memcpy(items.data(), buffer.data(), items.size() * sizeof(T));
        }
        return items;
    }

    std::string deviceName() const;
    double nominalRate() const;

    // IO entries on the device.
    void startIO(std::uint32_t client = 1) const;
    void stopIO(std::uint32_t client = 1) const;
    // One ReadInput cycle of `frames` frames with `channels` channels.
    std::vector<float> readInput(std::uint32_t frames, std::uint32_t channels) const;
    void zeroTimeStamp(double& sampleTime, std::uint64_t& hostTime, std::uint64_t& seed) const;

private:
    void expectRead(host::Status status, std::uint32_t written, std::size_t expected, host::ObjectID object,
        host::Selector selector) const;
    void expectList(host::Status status, std::uint32_t written, std::uint32_t capacity, std::size_t itemSize,
        const std::vector<std::uint8_t>& buffer) const;

    host::DriverPlatform platformTable;
    std::unique_ptr<driverhost::DriverModule> module;
};

// Points the driver's log, load marker and ring name into a fresh folder for the object's lifetime.
class DriverTestEnvironment final {
public:
    DriverTestEnvironment();
    const TempDir& folder() const { return dir; }
    std::string logPath() const { return (dir / "driver.log").string(); }
    std::string markerPath() const { return (dir / "driver-loaded").string(); }
    std::string ringName() const { return ring; }
    std::string socketPath() const { return (dir / "ctl").string(); }
    // The driver's log so far.
    std::string log() const;
    // How many lines of the driver's log contain `needle`.
    int logCount(const std::string& needle) const;

private:
    TempDir dir{"qm-driver"};
    std::string ring;
    ScopedEnv logEnv;
    ScopedEnv markerEnv;
    ScopedEnv ringEnv;
    ScopedEnv socketEnv;
    ScopedEnv xpcEnv;
};

} // namespace quavermint::test
