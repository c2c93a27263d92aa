#pragma once

// What the "Capture path" block of the settings shows, worked out from plain values: the default
// output as the sound-server layer reports it, the user's stored preference for it, the
// service's tap verdicts and pair-state file, and whether the user records chosen applications.
// The settings section draws the result; everything here runs without a window.

#include "core/util/CapturePathPreferences.h"
#include "core/util/TapVerdicts.h"
#include "platform/hal/ISoundServer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quavermint::tray {

struct DefaultOutput {
    std::string uid;  // empty unless multichannel
    std::string name; // empty unless multichannel
    std::uint32_t channels = 0; // 0 when the server could not say

    bool multichannel() const { return channels > 2; }
};

// The default output device: its output channels (summed over its output streams), and its UID
// and name when it has more than two. A server that cannot answer (or none) gives 0 channels.
// Any thread; may block on the sound server.
DefaultOutput readDefaultOutput(const hal::ISoundServer* server);

// "Studio  ·  8 outputs" for a multichannel device, else its (empty) name.
std::string deviceLineText(const DefaultOutput& output);

// The note under the rows; empty when it is hidden.
std::string capturePathNote(bool multichannel, bool recordingChosenApps);

// The mode stored for (uid, channels): the first row matching both, else the last row with the
// UID (the interface was reconfigured), else automatic. An empty UID gives automatic.
std::uint32_t storedCapturePathMode(const std::vector<CapturePathPreference>& rows, const std::string& uid,
                                    std::uint32_t channels);

// The status line. `deviceKnown`: a UID and a channel count. `pairStateFile` is the service's
// pair-state file for the device (read only for automatic mode without a verdict).
std::string capturePathStatus(std::uint32_t mode, bool verdict, bool deviceKnown,
                              const std::filesystem::path& pairStateFile);

// Drops the verdicts of (uid, channels) from the verdict file; rewrites the file (through a
// unique temporary sibling) only when one was dropped. True when it was rewritten.
bool forgetTapVerdicts(const std::filesystem::path& verdictsFile, const std::string& uid, std::uint32_t channels);

} // namespace quavermint::tray
