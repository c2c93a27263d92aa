// The plug-in's recordings folder marker (".vst-recordings-dir"), which every instance of the user
// and the settings of each instance read and write. Whatever the file holds, the reader names either
// no folder or an absolute one without surrounding white space, and a folder it names survives
// being chosen again: written back and read, it is the same folder.
#include "app/vst/takes/TakeFolders.h"

#include "common/ScratchFolder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

using quavermint::fuzz::ScratchFolder;

namespace {

bool isFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const quavermint::TakeFolders folders(ScratchFolder::path());
    const std::filesystem::path marker = folders.recordingsFolderMarker();
    ScratchFolder::write(marker, bytes);

    const std::filesystem::path chosen = quavermint::readRecordingsFolderMarker(marker);
    if (chosen.empty()) {
        return 0;
    }
    const std::string text = chosen.string();
    if (!chosen.is_absolute() || isFieldSpace(text.front()) || isFieldSpace(text.back())) {
        __builtin_trap();
    }
    if (chosen.lexically_normal() == folders.defaultRecordingsFolder().lexically_normal()) {
        return 0; // choosing the default folder deletes the marker
    }
    if (!folders.setRecordingsFolder(chosen) || quavermint::readRecordingsFolderMarker(marker) != chosen) {
        __builtin_trap();
    }
    return 0;
}
