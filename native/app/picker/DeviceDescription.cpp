/*
 * Turns an input device record into the text and glyph the picker shows, with functions that keep
 * no state. The description is gathered as parts and joined at the end, and the call-quality test
 * decides which parts go in. The glyph comes from an ordered chain of tests, where the first match
 * wins.
 */
#include "app/picker/DeviceDescription.h"

#include "core/util/NumberText.h"

#include <cmath>
#include <vector>

namespace quavermint::picker {
namespace {

constexpr double kCallQualityMaxRate = 24000.0;
constexpr const char* kSeparator = "  \u00b7  ";

std::string kiloHertz(double rate, int decimals) {
    return util::formatFixed(rate / 1000.0, decimals);
}

} // namespace

bool isCallQuality(const InputDevice& device) {
    // A rate of 0 means none was reported and does not count; 24000 itself still does.
    return device.isBluetooth && device.nominalSampleRate > 0.0 && device.nominalSampleRate <= kCallQualityMaxRate;
}

std::string describeDevice(const InputDevice& device) {
    std::vector<std::string> parts;
    if (!device.transportLabel.empty()) {
        parts.push_back(device.transportLabel);
    }
    if (isCallQuality(device)) {
        parts.push_back("call quality (" + kiloHertz(device.nominalSampleRate, 0) + " kHz)");
    } else {
        if (device.inputChannels > 2) {
            parts.push_back(std::to_string(device.inputChannels) + " inputs");
        }
        if (device.nominalSampleRate > 0.0) {
            // Exactly 44100 gets one decimal, giving "44.1"; 88200 is rounded to "88".
            parts.push_back(kiloHertz(device.nominalSampleRate, device.nominalSampleRate == 44100.0 ? 1 : 0) + " kHz");
        }
    }
    std::string text;
    for (const auto& part : parts) {
        // The first part goes in without a separator; no parts leave the text empty.
        text += text.empty() ? part : kSeparator + part;
    }
    return text;
}

DeviceGlyph deviceGlyphFor(const InputDevice& device) {
    if (device.uid.empty()) {
        return DeviceGlyph::followDefault;
    }
    if (device.isBluetooth) {
        return DeviceGlyph::headphones;
    }
    if (device.isVirtual || device.transportLabel == "Aggregate") {
        return DeviceGlyph::virtualBox;
    }
    if (device.transportLabel == "Built-in" || device.transportLabel == "iPhone") {
        return DeviceGlyph::microphone;
    }
    return DeviceGlyph::interface;
}

} // namespace quavermint::picker
