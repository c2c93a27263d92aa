#pragma once

#include "platform/hal/HostTime.h"
#include "platform/hal/ISoundServer.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quavermint {

// Finds the default capture or output device while skipping devices that cannot serve as one
// (hidden, aggregate and virtual devices, such as our own virtual input or private aggregates), and
// walks the usable devices with their UIDs and names. Holds only the server; any thread but an IO
// callback. Nothing throws.
class AudioDeviceEnumeratorMac final {
public:
    // Called per device; returns true to go on.
    using DeviceCallback = std::function<bool(unsigned id, const std::string& uid, const std::string& name)>;
    using DevicePredicate = std::function<bool(hal::ObjectId id)>;

    explicit AudioDeviceEnumeratorMac(const hal::ISoundServer& server) : server_(server) {}

    // Wall-clock 100-ns units of a host time (the same conversion as hal::hostTimeToUnix100ns).
    static std::uint64_t HostTimeToUnix100ns(hal::HostTime hostTime) noexcept;

    // True for device 0, a hidden device, an aggregate and a virtual device; a property that
    // cannot be read does not match.
    bool IsHiddenAggregateOrVirtual(hal::ObjectId id) const;
    // Not hidden, aggregate or virtual, and its stream list in that scope reads and is not empty.
    bool HasCaptureStreams(hal::ObjectId id) const;
    bool HasOutputStreams(hal::ObjectId id) const;

    // Calls `callback` for each device of the system's list, in order, that `predicate` accepts,
    // with its UID and name (empty when unreadable); stops when it returns false. False when the
    // device list cannot be read or is empty, else true.
    bool ForEachDevice(const DeviceCallback& callback, const DevicePredicate& predicate) const;
    bool ForEachCaptureDevice(const DeviceCallback& callback) const;
    bool ForEachOutputDevice(const DeviceCallback& callback) const;

    // The system's default input (output) when it has capture (output) streams, else the first
    // such device; 0 when there is none.
    hal::ObjectId GetDefaultCaptureChecked() const;
    hal::ObjectId GetDefaultOutputChecked() const;

    // UID / name as UTF-8 (up to 511 bytes); false, leaving `out` alone, when unreadable or longer.
    bool GetDeviceUid(hal::ObjectId id, std::string& out) const;
    bool GetDeviceName(hal::ObjectId id, std::string& out) const;

private:
    bool hasStreams(hal::ObjectId id, bool input) const;
    hal::ObjectId defaultChecked(hal::Selector defaultSelector, bool input) const;
    bool readString(hal::ObjectId id, hal::Selector selector, std::string& out) const;

    const hal::ISoundServer& server_;
};

} // namespace quavermint
