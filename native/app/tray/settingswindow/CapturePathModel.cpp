/*
 * Turns sound-server answers, stored preferences and verdict files into the mode numbers and texts
 * of the capture-path block. readDefaultOutput supplies the UID and channel count, the pair of
 * values by which storedCapturePathMode and forgetTapVerdicts match rows; the resulting mode is
 * what capturePathStatus describes. Failed lookups fall back to neutral values such as 0 channels
 * or automatic mode. Only forgetTapVerdicts changes anything on disk.
 */
#include "app/tray/settingswindow/CapturePathModel.h"

#include <algorithm>
#include <fstream>

namespace quavermint::tray {

DefaultOutput readDefaultOutput(const hal::ISoundServer* server) {
    DefaultOutput output;
    if (server == nullptr) {
        return output;
    }
    // Starts as "no object", so a call that succeeds without naming a device is handled like a
    // failed one.
    std::uint32_t device = hal::kNoObject;
    if (server->getUInt32(hal::kSystemObject, {hal::Selector::defaultOutputDevice}, device) != hal::Status::ok ||
        device == hal::kNoObject) {
        return output;
    }
    hal::BufferLayout layout;
    // Output scope keeps a device's input channels out of the count.
    if (server->getBufferLayout(device, {hal::Selector::streamConfiguration, hal::Scope::output}, layout) !=
        hal::Status::ok) {
        return output;
    }
    output.channels = layout.totalChannels();
    // For a stereo device the UID stays empty, and storedCapturePathMode answers an empty UID with
    // automatic.
    if (output.multichannel()) {
        // A failed read leaves the text empty, as an unreadable property does on the platform.
        server->getString(device, {hal::Selector::deviceUid}, output.uid);
        server->getString(device, {hal::Selector::name}, output.name);
    }
    return output;
}

std::string deviceLineText(const DefaultOutput& output) {
    if (!output.multichannel()) {
        return output.name;
    }
    // The two escaped bytes are the UTF-8 form of the middle dot, so whoever displays this text
    // must decode it as UTF-8.
    return output.name + "  \xc2\xb7  " + std::to_string(output.channels) + " outputs";
}

std::string capturePathNote(bool multichannel, bool recordingChosenApps) {
    // Stereo is tested first, so its note wins even while chosen apps are being recorded.
    if (!multichannel) {
        return "Your output is stereo, so there is only one pair and nothing to choose between.";
    }
    if (recordingChosenApps) {
        return "Applies when you record system audio. You are recording chosen apps right now, which are captured "
               "straight from the app, so the interface's outputs are not involved.";
    }
    return {};
}

std::uint32_t storedCapturePathMode(const std::vector<CapturePathPreference>& rows, const std::string& uid,
                                    std::uint32_t channels) {
    if (uid.empty()) {
        return kCapturePathAuto;
    }
    const auto exact = std::find_if(rows.begin(), rows.end(), [&](const CapturePathPreference& row) {
        return row.deviceUid == uid && row.channels == channels;
    });
    if (exact != rows.end()) {
        return exact->mode;
    }
    // Searches backwards, unlike the exact match. With rows (A, 8, pair) and (A, 16, mix), asking
    // for A with 8 channels gives pair, while A with 4 channels gives mix, the later row.
    const auto anyCount = std::find_if(rows.rbegin(), rows.rend(),
                                       [&](const CapturePathPreference& row) { return row.deviceUid == uid; });
    return anyCount != rows.rend() ? anyCount->mode : kCapturePathAuto;
}

std::string capturePathStatus(std::uint32_t mode, bool verdict, bool deviceKnown,
                              const std::filesystem::path& pairStateFile) {
    constexpr const char* kAllOutputs = "Automatic is recording all outputs, mixed.";
    if (!deviceKnown) {
        return kAllOutputs;
    }
    // An explicit choice is reported before the verdict is looked at, so a verdict changes the
    // text for automatic mode only.
    if (mode == kCapturePathPair) {
        return "Recording one output pair. Your choice, kept.";
    }
    if (mode == kCapturePathMix) {
        return "Recording all outputs, mixed. Your choice, kept.";
    }
    if (verdict) {
        return "Automatic moved this interface to all outputs, mixed.";
    }
    // Only the first character counts: '1' means one pair. A missing, unreadable or empty file, or
    // any other first character, falls through to the all-outputs text.
    std::ifstream pairState(pairStateFile);
    char first = 0;
    if (pairState && pairState.get(first) && first == '1') {
        return "Automatic is recording one output pair.";
    }
    return kAllOutputs;
}

bool forgetTapVerdicts(const std::filesystem::path& verdictsFile, const std::string& uid, std::uint32_t channels) {
    auto rows = loadTapVerdicts(verdictsFile);
    const auto before = rows.size();
    std::erase_if(rows, [&](const TapVerdict& row) {
        return row.deviceUid == uid && row.channels == static_cast<std::int32_t>(channels);
    });
    // An unchanged row count means nothing matched, so the file is left untouched.
    if (rows.size() == before) {
        return false;
    }
    return saveTapVerdicts(rows, verdictsFile);
}

} // namespace quavermint::tray
