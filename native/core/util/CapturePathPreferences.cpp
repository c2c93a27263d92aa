/*
 * Stores a channel count and a capture mode per output device as tab-separated lines. Setting a
 * preference rewrites the whole file: load the rows, drop the device's old ones, append the new
 * one, save. Row order therefore tells how recently each was set, and that decides which rows go
 * when there are too many. The overloads without a file argument pass the default path to those
 * that take one.
 */
#include "core/util/CapturePathPreferences.h"

#include "core/log/Log.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/AtomicFileWrite.h"
#include "core/util/NumberText.h"
#include "core/util/TextFields.h"
#include "core/util/TextLines.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace quavermint {
namespace {

constexpr std::string_view kHeader =
    "# Quavermint: capture path chosen by the user, per output device.\n"
    "# channels\tauto|pair|mix\tdeviceUID\n";

const char* modeWord(std::uint32_t mode) {
    switch (mode) {
    case kCapturePathPair:
        return "pair";
    case kCapturePathMix:
        return "mix";
    default:
        return "auto";
    }
}

// An unknown or empty word does not cost the row: device and channel count are kept and the mode
// becomes auto. modeWord treats unknown numbers the same way.
std::uint32_t modeFromWord(std::string_view word) {
    if (word == "mix") {
        return kCapturePathMix;
    }
    if (word == "pair") {
        return kCapturePathPair;
    }
    return kCapturePathAuto;
}

std::optional<CapturePathPreference> parseRow(std::string_view line) {
    const std::size_t firstTab = line.find('\t');
    if (firstTab == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t secondTab = line.find('\t', firstTab + 1);
    // The second test refuses an empty UID: in a line of 7 characters with its second tab at index
    // 6, nothing follows the tab.
    if (secondTab == std::string_view::npos || secondTab + 1 >= line.size()) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> channels = util::readIntegerPrefix<std::uint32_t>(line.substr(0, firstTab));
    if (!channels) {
        return std::nullopt;
    }
    CapturePathPreference row;
    row.channels = *channels;
    // The length leaves out both tabs: with tabs at 1 and 6, the word is the four characters from
    // index 2.
    row.mode = modeFromWord(line.substr(firstTab + 1, secondTab - firstTab - 1));
    // Everything after the second tab belongs to the UID, further tabs included.
    row.deviceUid = std::string(line.substr(secondTab + 1));
    return row;
}

} // namespace

std::filesystem::path capturePathPreferencesFile() {
    return appSupportDir() / "device-paths.tsv";
}

std::vector<CapturePathPreference> loadCapturePathPreferences() {
    return loadCapturePathPreferences(capturePathPreferencesFile());
}

bool saveCapturePathPreferences(const std::vector<CapturePathPreference>& rows) {
    return saveCapturePathPreferences(rows, capturePathPreferencesFile());
}

void setCapturePathPreference(const std::string& deviceUid, std::uint32_t channels, std::uint32_t mode) {
    setCapturePathPreference(deviceUid, channels, mode, capturePathPreferencesFile());
}

std::string formatCapturePathPreferences(const std::vector<CapturePathPreference>& rows) {
    std::string text(kHeader);
    // Rows at the front were set longest ago, so those are left out: two rows over the limit give
    // a skip of 2. The comparison comes first because the unsigned subtraction would wrap for a
    // shorter list.
    const std::size_t skip = rows.size() > kMaxCapturePathPreferences ? rows.size() - kMaxCapturePathPreferences : 0;
    for (std::size_t i = skip; i < rows.size(); ++i) {
        const CapturePathPreference& row = rows[i];
        text += std::to_string(row.channels) + "\t" + modeWord(row.mode) + "\t" + util::flattenField(row.deviceUid) + "\n";
    }
    return text;
}

std::vector<CapturePathPreference> parseCapturePathPreferences(std::string_view text) {
    std::vector<CapturePathPreference> rows;
    for (const std::string_view line : util::splitLines(text)) {
        // This also passes over the two header lines that formatCapturePathPreferences puts at the
        // top.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (std::optional<CapturePathPreference> row = parseRow(line)) {
            rows.push_back(std::move(*row));
        }
    }
    return rows;
}

std::vector<CapturePathPreference> loadCapturePathPreferences(const std::filesystem::path& file) {
    const std::optional<std::string> text = util::readWholeFile(file);
    // Without text the list is empty, just as for a file with no valid row; callers cannot tell
    // the two apart.
    return text ? parseCapturePathPreferences(*text) : std::vector<CapturePathPreference>{};
}

bool saveCapturePathPreferences(const std::vector<CapturePathPreference>& rows, const std::filesystem::path& file) {
    std::error_code ignored;
    // The atomic replace puts its temporary file in this folder, so the folder has to exist first.
    // An error here is not reported, since the write below then fails and logs it.
    std::filesystem::create_directories(file.parent_path(), ignored);
    if (!util::replaceFileAtomically(file, formatCapturePathPreferences(rows))) {
        QM_LOG_WARN("Capture path preferences could not be saved to {}", file.string());
        return false;
    }
    return true;
}

void setCapturePathPreference(const std::string& deviceUid, std::uint32_t channels, std::uint32_t mode,
                              const std::filesystem::path& file) {
    // A row with an empty UID would be refused by parseRow at the next load, so it is turned away
    // before the file is touched.
    if (deviceUid.empty()) {
        return;
    }
    std::vector<CapturePathPreference> rows = loadCapturePathPreferences(file);
    // Compare with the UID as it will be stored, so a UID with a tab in it still replaces its row.
    const std::string stored = util::flattenField(deviceUid);
    // Every row of the device goes, so duplicates in an edited file shrink to the one row added
    // next.
    std::erase_if(rows, [&](const CapturePathPreference& row) { return row.deviceUid == stored; });
    // At the end the row counts as the newest, so setting a device again also moves it away from
    // the rows dropped first.
    rows.push_back(CapturePathPreference{stored, channels, mode});
    saveCapturePathPreferences(rows, file);
}

} // namespace quavermint
