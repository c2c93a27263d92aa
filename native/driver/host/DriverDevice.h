#pragma once

// The device of a loaded driver as the host uses it: a few properties, IO start and stop,
// configuration changes and IO cycles. Object ids are the driver's (plug-in 1, device 2, stream 3).
//
// Property reads and IO start/stop: the control thread. IO cycles: the IO thread. Not copyable;
// lives no longer than its module.
#include "driver/HostInterface.h"
#include "driver/host/DriverModule.h"

#include <cstdint>
#include <string>

namespace quavermint::driverhost {

inline constexpr host::ObjectID kDeviceObject = 2;
inline constexpr host::ObjectID kStreamObject = 3;

class DriverDevice final {
public:
    struct Format {
        double rate = 0;
        std::uint32_t channels = 0;
        std::uint32_t bufferFrames = 0;

        friend bool operator==(const Format&, const Format&) = default;
    };

    explicit DriverDevice(DriverModule& module);
    DriverDevice(const DriverDevice&) = delete;
    DriverDevice& operator=(const DriverDevice&) = delete;

    // Empty when the name cannot be read.
    std::string name() const;
    // The nominal rate, stream channels and buffer size; zeros for what cannot be read.
    Format format() const;

    host::Status startIO() const;
    host::Status stopIO() const;
    host::Status performConfigurationChange(std::uint64_t action) const;

    // IO thread: the clock's seed (it changes with the device's rate), and one ReadInput cycle of
    // `frames` frames into `buffer` (frames × channels floats).
    std::uint64_t clockSeed() const;
    host::Status readInput(std::uint64_t cycle, std::uint32_t frames, float* buffer) const;

private:
    template <class T>
    host::Status read(host::ObjectID object, host::Selector selector, T& value) const;

    DriverModule& module;
    static constexpr std::uint32_t kClientID = 1; // the host is the device's one IO client
};

} // namespace quavermint::driverhost
