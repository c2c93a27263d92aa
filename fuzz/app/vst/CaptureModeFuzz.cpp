// The plug-in's mode file (".vst-capture-mode"), shared by every instance of the user. Whatever
// the file holds, reading it never fails hard: an empty file is no choice yet, a first line of
// exactly "route" is Live to track and any other line Record. The mode read survives a write and a
// read.
#include "app/vst/PluginPreferences.h"

#include "common/ScratchFolder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

using quavermint::fuzz::ScratchFolder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const PluginPreferences preferences(ScratchFolder::path());
    ScratchFolder::write(ScratchFolder::path() / PluginPreferences::kCaptureModeFile, bytes);

    const std::optional<CaptureMode> mode = preferences.readCaptureMode();
    const std::string_view firstLine = bytes.substr(0, bytes.find('\n'));
    const std::optional<CaptureMode> expected =
        bytes.empty() ? std::nullopt
                      : std::optional(firstLine == "route" ? CaptureMode::liveToTrack : CaptureMode::record);
    if (mode != expected) {
        __builtin_trap();
    }
    if (mode) {
        preferences.writeCaptureMode(*mode);
        if (preferences.readCaptureMode() != mode) {
            __builtin_trap();
        }
    }
    return 0;
}
