/*
 * Builds the list of inputs a user can pick and turns a saved UID back into a device id.
 * isSelectableInput is the one gate: list applies it to each device of the system, and resolve
 * finds a saved UID through list and puts the default input through the same gate. Since list
 * sorts a selectable default to the front, its first entry also serves as the last fallback of
 * resolve. Object ids are looked up anew from the UID on each call, and no state is kept between
 * calls.
 */
#include "platform/system/AudioInputDeviceEnumerator.h"

#include "core/log/Log.h"
#include "platform/hal/TransportType.h"
#include "platform/system/DeviceTextLimits.h"

#include <algorithm>

namespace quavermint {

namespace {
constexpr const char* kOwnUidPrefix = "com.quavermint.";

using hal::TransportType;

bool isTransport(std::uint32_t value, TransportType type) { return value == static_cast<std::uint32_t>(type); }
} // namespace

// Searching backwards from position 0 can match only at the start, so this is a case-sensitive
// prefix test: "com.quavermint.mic" matches, "x.com.quavermint.mic" does not.
bool AudioInputDeviceEnumerator::isQuavermintOwned(const std::string& uid) { return uid.rfind(kOwnUidPrefix, 0) == 0; }

// Related types share a label, such as both Bluetooth kinds. A raw value that matches no case
// leaves the switch and gets the empty label, as unknown does.
std::string AudioInputDeviceEnumerator::transportLabel(std::uint32_t type)
{
    switch (static_cast<TransportType>(type)) {
    case TransportType::builtIn: return "Built-in";
    case TransportType::usb: return "USB";
    case TransportType::bluetooth:
    case TransportType::bluetoothLE: return "Bluetooth";
    case TransportType::fireWire: return "FireWire";
    case TransportType::thunderbolt: return "Thunderbolt";
    case TransportType::pci: return "PCI";
    case TransportType::displayPort:
    case TransportType::hdmi: return "Display";
    case TransportType::avb: return "Network";
    case TransportType::aggregate:
    case TransportType::autoAggregate: return "Aggregate";
    case TransportType::virtualDevice: return "Virtual";
    case TransportType::continuityWired:
    case TransportType::continuityWireless: return "iPhone";
    case TransportType::unknown: break;
    }
    return {};
}

bool AudioInputDeviceEnumerator::readString(hal::ObjectId device, hal::Selector selector, std::string& out) const
{
    // Read into a local so that out keeps its old value when the read fails or the text exceeds
    // kMaxUtf8Bytes.
    std::string value;
    if (server_.getString(device, hal::globalAddress(selector), value) != hal::Status::ok || value.size() > kMaxUtf8Bytes) {
        return false;
    }
    out = std::move(value);
    return true;
}

bool AudioInputDeviceEnumerator::deviceUid(hal::ObjectId device, std::string& out) const
{
    return readString(device, hal::Selector::deviceUid, out);
}

bool AudioInputDeviceEnumerator::deviceName(hal::ObjectId device, std::string& out) const
{
    return readString(device, hal::Selector::name, out) || readString(device, hal::Selector::name, out);
}

std::uint32_t AudioInputDeviceEnumerator::inputChannelCount(hal::ObjectId device) const
{
    hal::BufferLayout layout;
    if (server_.getBufferLayout(device, hal::inputAddress(hal::Selector::streamConfiguration), layout) != hal::Status::ok) {
        return 0;
    }
    return layout.totalChannels();
}

// UID and name must be readable, and an unreadable channel layout counts as no inputs, but an
// unreadable hidden flag does not exclude the device. Virtual and aggregate devices pass here,
// unlike in AudioDeviceEnumeratorMac; list only marks them.
bool AudioInputDeviceEnumerator::isSelectableInput(hal::ObjectId device) const
{
    if (device == hal::kNoObject || inputChannelCount(device) == 0) {
        return false;
    }
    std::string uid;
    if (!deviceUid(device, uid) || isQuavermintOwned(uid)) {
        return false;
    }
    std::uint32_t hidden = 0;
    if (server_.getUInt32(device, hal::globalAddress(hal::Selector::isHidden), hidden) == hal::Status::ok && hidden != 0) {
        return false;
    }
    std::string name;
    return deviceName(device, name) && !name.empty();
}

hal::ObjectId AudioInputDeviceEnumerator::defaultInputDevice() const
{
    std::uint32_t device = hal::kNoObject;
    if (server_.getUInt32(hal::kSystemObject, hal::globalAddress(hal::Selector::defaultInputDevice), device)
        != hal::Status::ok) {
        return hal::kNoObject;
    }
    return device;
}

std::vector<AudioInputDeviceEnumerator::Device> AudioInputDeviceEnumerator::list() const
{
    std::vector<Device> devices;
    hal::ObjectList ids;
    if (server_.getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::devices), ids) != hal::Status::ok) {
        return devices;
    }
    // Read once, so that all entries are compared with the same id. If the read fails it is
    // kNoObject, which isSelectableInput never accepts, so no entry is marked as default.
    const hal::ObjectId defaultInput = defaultInputDevice();
    for (hal::ObjectId id : ids) {
        if (!isSelectableInput(id)) {
            continue;
        }
        Device device;
        device.id = id;
        // The gate above keeps none of the text it read, so UID, name and channels are read again
        // here. A device that vanishes in between can still be listed, with the fields that fail
        // left empty or 0.
        deviceUid(id, device.uid);
        deviceName(id, device.name);
        device.inputChannels = inputChannelCount(id);
        double rate = 0.0;
        if (server_.getFloat64(id, hal::globalAddress(hal::Selector::nominalSampleRate), rate) == hal::Status::ok) {
            device.nominalSampleRate = rate;
        }
        device.isDefault = id == defaultInput;
        std::uint32_t transport = 0;
        // Without a readable transport type both flags stay false and the label empty; the device
        // is listed all the same.
        if (server_.getUInt32(id, hal::globalAddress(hal::Selector::transportType), transport) == hal::Status::ok) {
            device.isVirtual = isTransport(transport, TransportType::virtualDevice)
                || isTransport(transport, TransportType::aggregate)
                || isTransport(transport, TransportType::autoAggregate);
            device.isBluetooth =
                isTransport(transport, TransportType::bluetooth) || isTransport(transport, TransportType::bluetoothLE);
            device.transportLabel = transportLabel(transport);
        }
        devices.push_back(std::move(device));
    }
    // std::string compares its bytes as unsigned char: upper case before lower case, a prefix first.
    std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
        if (a.isDefault != b.isDefault) {
            return a.isDefault;
        }
        return a.name < b.name;
    });
    return devices;
}

// With a saved UID that is absent and a selectable default of id 42, this returns 42 and sets
// fellBack; with an empty UID it returns 42 and leaves fellBack false, since the default is then
// what was asked for.
hal::ObjectId AudioInputDeviceEnumerator::resolve(const std::string& uid, bool* fellBack) const
{
    if (fellBack != nullptr) {
        *fellBack = false;
    }
    if (!uid.empty()) {
        // Searching list and not the raw device ids means that a saved device which is present but
        // no longer selectable, for example now hidden, is treated as absent.
        for (const Device& device : list()) {
            if (device.uid == uid) {
                return device.id;
            }
        }
        QM_LOG_WARN("Microphone '{}' is not present; falling back to the default input", uid);
        if (fellBack != nullptr) {
            *fellBack = true;
        }
    }
    const hal::ObjectId defaultInput = defaultInputDevice();
    // The default can be unreadable, hidden or one of our own devices, so it must pass the same
    // gate as a listed device.
    if (isSelectableInput(defaultInput)) {
        return defaultInput;
    }
    const std::vector<Device> devices = list();
    if (devices.empty()) {
        QM_LOG_WARN("No selectable audio input device on this machine");
        return hal::kNoObject;
    }
    // Taking a listed device in place of the default counts as a fallback even when no UID was
    // given.
    if (fellBack != nullptr) {
        *fellBack = true;
    }
    return devices.front().id;
}

} // namespace quavermint
