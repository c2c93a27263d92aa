/*
 * Sorts a sink or source into a transport type by testing its properties in a fixed order, where
 * the first match wins. Values are lower-cased and a missing property reads as an empty string, so
 * the tests need no separate case for absent keys. Display connectors are tested first and the
 * bare PCI bus last.
 */
#include "platform/hal/pulse/PulseTransportType.h"

#include <algorithm>
#include <cctype>

namespace quavermint::hal::pulse {

namespace {
std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative char values,
    // such as the bytes of non-ASCII text.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string valueOf(const std::map<std::string, std::string>& properties, const char* key)
{
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : lower(it->second);
}

bool mentions(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }
} // namespace

TransportType transportTypeFromProperties(const std::map<std::string, std::string>& properties)
{
    const std::string api = valueOf(properties, "device.api");
    if (api.empty()) {
        return TransportType::virtualDevice;
    }
    const std::string bus = valueOf(properties, "device.bus");
    const std::string profile = valueOf(properties, "device.profile.name");
    const std::string deviceString = valueOf(properties, "device.string");
    // A display output on a graphics card can report bus "pci" with api "alsa", so the connector
    // tests must come before the built-in rule, which would claim it.
    if (bus == "displayport" || mentions(profile, "displayport")) {
        return TransportType::displayPort;
    }
    if (bus == "hdmi" || mentions(profile, "hdmi") || mentions(deviceString, "hdmi")) {
        return TransportType::hdmi;
    }
    if (bus == "usb") {
        return TransportType::usb;
    }
    if (bus == "bluetooth" || api == "bluez") {
        return TransportType::bluetooth;
    }
    if (bus == "firewire") {
        return TransportType::fireWire;
    }
    if (bus == "thunderbolt") {
        return TransportType::thunderbolt;
    }
    if (valueOf(properties, "device.form_factor") == "internal" || (bus == "pci" && api == "alsa")) {
        return TransportType::builtIn; // the board's own codec
    }
    // Left for PCI devices that are neither marked internal nor driven through alsa.
    if (bus == "pci") {
        return TransportType::pci;
    }
    return TransportType::unknown;
}

} // namespace quavermint::hal::pulse
