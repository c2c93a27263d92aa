/*
 * Checks how a device's property list is turned into a single transport type. Each table row pairs
 * a set of properties with the type expected from it, and one parameterised test passes the set to
 * transportTypeFromProperties and compares the result, so covering another combination takes only
 * another row.
 */
#include "platform/hal/pulse/PulseTransportType.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace quavermint::hal::pulse {
namespace {

struct TransportCase {
    const char* why;
    // A key left out is an input in its own right: several rows differ only in which properties
    // are absent.
    std::map<std::string, std::string> properties;
    TransportType expected;
};

class TransportTypeOfDevice : public testing::TestWithParam<TransportCase> {};

TEST_P(TransportTypeOfDevice, FollowsTheDevicesProperties)
{
    EXPECT_EQ(transportTypeFromProperties(GetParam().properties), GetParam().expected);
}

// The rows fix which property wins when several are present. Under alsa, a pci bus alone gives
// builtIn, but adding an hdmi profile gives hdmi, and the same bus under oss gives pci. An
// abstract device with no api gives virtualDevice, while jack with no bus gives unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportTypeOfDevice,
    testing::Values(
        TransportCase{"null sink without api", {{"device.class", "abstract"}}, TransportType::virtualDevice},
        TransportCase{"usb headset", {{"device.api", "alsa"}, {"device.bus", "usb"}}, TransportType::usb},
        TransportCase{"bluetooth by bus", {{"device.api", "bluez"}, {"device.bus", "bluetooth"}},
                      TransportType::bluetooth},
        TransportCase{"bluetooth by api only", {{"device.api", "bluez"}}, TransportType::bluetooth},
        TransportCase{"internal form factor", {{"device.api", "alsa"}, {"device.form_factor", "internal"}},
                      TransportType::builtIn},
        TransportCase{"board codec on pci", {{"device.api", "alsa"}, {"device.bus", "pci"}}, TransportType::builtIn},
        TransportCase{"hdmi profile on pci",
                      {{"device.api", "alsa"}, {"device.bus", "pci"}, {"device.profile.name", "hdmi-stereo"}},
                      TransportType::hdmi},
        TransportCase{"displayport profile",
                      {{"device.api", "alsa"}, {"device.profile.name", "DisplayPort-stereo"}},
                      TransportType::displayPort},
        TransportCase{"firewire bus", {{"device.api", "ffado"}, {"device.bus", "firewire"}}, TransportType::fireWire},
        TransportCase{"thunderbolt bus", {{"device.api", "alsa"}, {"device.bus", "thunderbolt"}},
                      TransportType::thunderbolt},
        TransportCase{"pci card of another api", {{"device.api", "oss"}, {"device.bus", "pci"}}, TransportType::pci},
        TransportCase{"an api on no bus", {{"device.api", "jack"}}, TransportType::unknown}),
    test::caseName<TransportCase>);

} // namespace
} // namespace quavermint::hal::pulse
