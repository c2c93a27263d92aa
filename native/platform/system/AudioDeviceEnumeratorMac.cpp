/*
 * Reads the sound server to decide which devices can serve for capture or output, and walks or
 * picks among them. The stream tests first drop the devices that IsHiddenAggregateOrVirtual
 * matches, and the same tests serve both as the predicate of the device walks and as the check on
 * the system default. When that default fails the check, the matching walk supplies a replacement
 * by stopping at its first device. Nothing is cached, so two calls can give different answers when
 * devices come or go between them.
 */
#include "platform/system/AudioDeviceEnumeratorMac.h"

#include "platform/system/DeviceTextLimits.h"

namespace quavermint {

namespace {
}

std::uint64_t AudioDeviceEnumeratorMac::HostTimeToUnix100ns(hal::HostTime hostTime) noexcept
{
    return hal::hostTimeToUnix100ns(hostTime);
}

bool AudioDeviceEnumeratorMac::IsHiddenAggregateOrVirtual(hal::ObjectId id) const
{
    if (id == hal::kNoObject) {
        return true;
    }
    std::uint32_t hidden = 0;
    if (server_.getUInt32(id, hal::globalAddress(hal::Selector::isHidden), hidden) == hal::Status::ok && hidden != 0) {
        return true;
    }
    // Aggregates are told by their object class, virtual devices by their transport type, so
    // neither read can stand in for the other.
    std::uint32_t classId = 0;
    if (server_.getUInt32(id, hal::globalAddress(hal::Selector::objectClass), classId) == hal::Status::ok
        && classId == static_cast<std::uint32_t>(hal::ClassId::aggregateDevice)) {
        return true;
    }
    std::uint32_t transport = 0;
    return server_.getUInt32(id, hal::globalAddress(hal::Selector::transportType), transport) == hal::Status::ok
        && transport == static_cast<std::uint32_t>(hal::TransportType::virtualDevice);
}

bool AudioDeviceEnumeratorMac::hasStreams(hal::ObjectId id, bool input) const
{
    // This test also rejects kNoObject, so defaultChecked can pass an unread default straight in.
    if (IsHiddenAggregateOrVirtual(id)) {
        return false;
    }
    hal::ObjectList streams;
    return server_.getObjectList(id, hal::scopedAddress(hal::Selector::streams, input), streams) == hal::Status::ok
        && !streams.empty();
}

bool AudioDeviceEnumeratorMac::HasCaptureStreams(hal::ObjectId id) const { return hasStreams(id, true); }

bool AudioDeviceEnumeratorMac::HasOutputStreams(hal::ObjectId id) const { return hasStreams(id, false); }

// The true result says only that the list was read and not empty: it is also returned when the
// predicate accepted no device or the callback stopped the walk.
bool AudioDeviceEnumeratorMac::ForEachDevice(const DeviceCallback& callback, const DevicePredicate& predicate) const
{
    hal::ObjectList devices;
    if (server_.getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::devices), devices) != hal::Status::ok
        || devices.empty()) {
        return false;
    }
    for (hal::ObjectId id : devices) {
        if (!predicate(id)) {
            continue;
        }
        // Declared inside the loop so that a failed read, which leaves its argument alone, passes
        // on an empty string and not the text of the previous device.
        std::string uid;
        std::string name;
        GetDeviceUid(id, uid);
        GetDeviceName(id, name);
        if (!callback(id, uid, name)) {
            break;
        }
    }
    return true;
}

bool AudioDeviceEnumeratorMac::ForEachCaptureDevice(const DeviceCallback& callback) const
{
    return ForEachDevice(callback, [this](hal::ObjectId id) { return HasCaptureStreams(id); });
}

bool AudioDeviceEnumeratorMac::ForEachOutputDevice(const DeviceCallback& callback) const
{
    return ForEachDevice(callback, [this](hal::ObjectId id) { return HasOutputStreams(id); });
}

hal::ObjectId AudioDeviceEnumeratorMac::defaultChecked(hal::Selector defaultSelector, bool input) const
{
    std::uint32_t device = hal::kNoObject;
    if (server_.getUInt32(hal::kSystemObject, hal::globalAddress(defaultSelector), device) != hal::Status::ok) {
        // A failed read counts as no default, whatever it left in the variable, and leads to the
        // search below.
        device = hal::kNoObject;
    }
    if (hasStreams(device, input)) {
        return device;
    }
    hal::ObjectId first = hal::kNoObject;
    // Stores the id and ends the walk at once. With usable devices 41 and 57 in that order, first
    // becomes 41 and 57 is never tested; with none, it stays kNoObject.
    const auto takeFirst = [&first](unsigned id, const std::string&, const std::string&) {
        first = id;
        return false;
    };
    if (input) {
        ForEachCaptureDevice(takeFirst);
    } else {
        ForEachOutputDevice(takeFirst);
    }
    return first;
}

hal::ObjectId AudioDeviceEnumeratorMac::GetDefaultCaptureChecked() const
{
    return defaultChecked(hal::Selector::defaultInputDevice, true);
}

hal::ObjectId AudioDeviceEnumeratorMac::GetDefaultOutputChecked() const
{
    return defaultChecked(hal::Selector::defaultOutputDevice, false);
}

bool AudioDeviceEnumeratorMac::readString(hal::ObjectId id, hal::Selector selector, std::string& out) const
{
    std::string value;
    // Text over the limit is refused whole, not cut: 511 bytes pass, 512 fail.
    if (server_.getString(id, hal::globalAddress(selector), value) != hal::Status::ok || value.size() > kMaxUtf8Bytes) {
        return false;
    }
    out = std::move(value);
    return true;
}

bool AudioDeviceEnumeratorMac::GetDeviceUid(hal::ObjectId id, std::string& out) const
{
    return readString(id, hal::Selector::deviceUid, out);
}

bool AudioDeviceEnumeratorMac::GetDeviceName(hal::ObjectId id, std::string& out) const
{
    return readString(id, hal::Selector::name, out);
}

} // namespace quavermint
