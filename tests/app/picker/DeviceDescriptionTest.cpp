/*
 * Checks how an input device becomes the picker's line of text and its glyph. A table runs each
 * device through both describeDevice and isCallQuality, so the wording and the flag are held
 * together, and a separate test gives deviceGlyphFor devices with competing traits to fix which
 * trait wins.
 */
#include "app/picker/DeviceDescription.h"

#include <gtest/gtest.h>

namespace quavermint::picker {
namespace {

// The UID is always filled in, because deviceGlyphFor answers followDefault for an empty one even
// when another trait is set.
InputDevice device(std::string label, double rate, int channels, bool bluetooth = false) {
    InputDevice d;
    d.uid = "dev";
    d.name = "Device";
    d.transportLabel = std::move(label);
    d.nominalSampleRate = rate;
    d.inputChannels = channels;
    d.isBluetooth = bluetooth;
    return d;
}

struct DescriptionCase {
    const char* why;
    InputDevice device;
    const char* text;
    bool callQuality;
};

class DeviceText : public testing::TestWithParam<DescriptionCase> {};

TEST_P(DeviceText, DescribesTransportChannelsAndRate) {
    const DescriptionCase& c = GetParam();
    EXPECT_EQ(describeDevice(c.device), c.text) << c.why;
    EXPECT_EQ(isCallQuality(c.device), c.callQuality) << c.why;
}

// The text is made of parts joined by a spaced dot, and a part with nothing to say drops out
// together with its dot: no label, 2 channels and 96000 Hz leave just "96 kHz". A rate of 0 stands
// for an unknown rate, so it is not printed and does not count as call quality, even over
// Bluetooth.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceText, testing::Values(
    DescriptionCase{"Bluetooth at 16 kHz is in call quality", device("Bluetooth", 16000, 1, true),
                    "Bluetooth  \u00b7  call quality (16 kHz)", true},
    DescriptionCase{"call quality hides the channels", device("Bluetooth", 24000, 4, true),
                    "Bluetooth  \u00b7  call quality (24 kHz)", true},
    DescriptionCase{"Bluetooth at 48 kHz is full quality", device("Bluetooth", 48000, 2, true),
                    "Bluetooth  \u00b7  48 kHz", false},
    DescriptionCase{"Bluetooth without a rate is not call quality", device("Bluetooth", 0, 1, true), "Bluetooth", false},
    DescriptionCase{"a 4-channel interface, no label", device("", 96000, 4), "4 inputs  \u00b7  96 kHz", false},
    DescriptionCase{"2 channels show only the rate", device("", 96000, 2), "96 kHz", false},
    DescriptionCase{"44.1 kHz keeps its decimal", device("USB", 44100, 1), "USB  \u00b7  44.1 kHz", false},
    DescriptionCase{"88.2 kHz is written without one", device("USB", 88200, 1), "USB  \u00b7  88 kHz", false},
    DescriptionCase{"no rate, 2 channels, no label: nothing", device("", 0, 2), "", false},
    DescriptionCase{"a label alone", device("Built-in", 0, 1), "Built-in", false}));

TEST(DeviceGlyph, FollowsThePrecedenceOfTheKinds) {
    InputDevice followDefault;
    followDefault.isBluetooth = true;
    EXPECT_EQ(deviceGlyphFor(followDefault), DeviceGlyph::followDefault) << "the empty UID wins over Bluetooth";
    EXPECT_EQ(deviceGlyphFor(device("Bluetooth", 48000, 1, true)), DeviceGlyph::headphones);
    InputDevice virtualMic = device("Built-in", 48000, 2);
    virtualMic.isVirtual = true;
    EXPECT_EQ(deviceGlyphFor(virtualMic), DeviceGlyph::virtualBox) << "virtual wins over the label";
    // device() does not set isVirtual, so here the label alone has to lead to the box glyph.
    EXPECT_EQ(deviceGlyphFor(device("Aggregate", 48000, 2)), DeviceGlyph::virtualBox);
    EXPECT_EQ(deviceGlyphFor(device("Built-in", 48000, 2)), DeviceGlyph::microphone);
    EXPECT_EQ(deviceGlyphFor(device("USB", 48000, 2)), DeviceGlyph::interface);
}

} // namespace
} // namespace quavermint::picker
