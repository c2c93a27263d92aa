/*
 * Maps each preference to one small file in a single folder and touches the disk on every call, so
 * no value is cached and a change made by another instance shows at the next read. Switches are
 * stored as a file's existence, while the capture mode and the recordings folder are stored as
 * text. Writers first make sure the folder exists and skip the write when it cannot be created;
 * removing a file needs no such step.
 */
#include "app/vst/PluginPreferences.h"

#include "app/vst/takes/TakeFolders.h"
#include "core/util/PrivateFile.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kRouteWord = "route";
constexpr const char* kRecordWord = "record";

// Writes `content` over the file (truncating it); false when it could not be opened or written.
bool writeFile(const fs::path& path, const std::string& content) {
    quavermint::util::createPrivateFile(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed open or write leaves the stream in a failed state that flush() keeps, so this one
    // test covers all three steps.
    return static_cast<bool>(out.flush());
}

// True when the folder exists or could be created. The result of create_directories is not used,
// since it is also false for a folder that already exists; the error code and a second look
// decide.
bool isUsableFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return true;
    }
    fs::create_directories(folder, error);
    return !error && fs::is_directory(folder, error);
}

} // namespace

PluginPreferences::PluginPreferences(fs::path folder) : folder_(std::move(folder)) {}

const char* PluginPreferences::fileName(PluginSwitch which) {
    switch (which) {
    case PluginSwitch::autoOutput:
        return ".vst-auto-output";
    case PluginSwitch::recordingsTransient:
        return ".vst-recordings-transient";
    case PluginSwitch::nativeRate:
        return ".vst-native-rate";
    case PluginSwitch::showKey:
        return ".vst-show-key";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return ".vst-unknown";
}

bool PluginPreferences::isOn(PluginSwitch which) const {
    std::error_code error;
    // With an error code, exists() returns false instead of throwing, so a folder that cannot be
    // examined reads as off.
    return fs::exists(folder_ / fileName(which), error);
}

void PluginPreferences::set(PluginSwitch which, bool on) const {
    const fs::path path = folder_ / fileName(which);
    if (!on) {
        std::error_code error;
        fs::remove(path, error);
        return;
    }
    if (createFolder()) {
        writeFile(path, "\n");
    }
}

std::optional<CaptureMode> PluginPreferences::readCaptureMode() const {
    std::ifstream in(folder_ / kCaptureModeFile, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    // An empty first line still counts as a line: a file holding just a line feed gives Record,
    // while a file of zero bytes gives no mode.
    return line == kRouteWord ? CaptureMode::liveToTrack : CaptureMode::record;
}

void PluginPreferences::writeCaptureMode(CaptureMode mode) const {
    if (createFolder()) {
        writeFile(folder_ / kCaptureModeFile, mode == CaptureMode::liveToTrack ? kRouteWord : kRecordWord);
    }
}

fs::path PluginPreferences::recordingsFolder() const {
    // Only a full path: a relative one would land wherever the host happens to run.
    const fs::path chosen = quavermint::readRecordingsFolderMarker(folder_ / kRecordingsDirFile);
    if (!chosen.empty() && isUsableFolder(chosen)) {
        return chosen;
    }
    const fs::path fallback = defaultRecordingsFolder();
    // Called to create the folder; the path is returned even when that fails, so callers may get
    // one that does not exist.
    isUsableFolder(fallback);
    return fallback;
}

void PluginPreferences::setRecordingsFolder(const fs::path& folder) const {
    const fs::path path = folder_ / kRecordingsDirFile;
    std::error_code error;
    // Compares the paths as text, without the disk: "x/./Recordings" equals "x/Recordings", but a
    // symbolic link to the default folder counts as a different choice.
    if (folder.empty() || folder.lexically_normal() == defaultRecordingsFolder().lexically_normal()) {
        fs::remove(path, error);
        return;
    }
    if (createFolder()) {
        writeFile(path, folder.string());
    }
}

fs::path PluginPreferences::defaultRecordingsFolder() const {
    return folder_ / kDefaultRecordingsFolder;
}

bool PluginPreferences::createFolder() const {
    std::error_code error;
    fs::create_directories(folder_, error);
    return !error;
}
