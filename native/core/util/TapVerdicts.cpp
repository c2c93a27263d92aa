/*
 * Stores rows of time, channel count and device UID as text, and answers whether a device was
 * caught recently. Loading parses line by line and drops rows that do not fit; saving writes a
 * header and the tail of the list. The lookup reads the file afresh on each call and keeps nothing
 * in memory, so it sees what another process saved last.
 */
#include "core/util/TapVerdicts.h"

#include "core/log/Log.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/AtomicFileWrite.h"
#include "core/util/NumberText.h"
#include "core/util/TextFields.h"
#include "core/util/TextLines.h"

#include <ctime>
#include <optional>
#include <system_error>

namespace quavermint {
namespace {

// Both lines start with '#', which parseTapVerdicts skips; a header line without it would be tried
// as a row.
constexpr std::string_view kHeader =
    "# Quavermint: output devices where the device-bound tap was caught\n"
    "# delivering silence while audio was playing. unixtime\tchannels\tdeviceUID\n";

// Unlike std::isspace, this does not depend on the locale and is defined for negative chars, which
// UTF-8 bytes can be.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "<time> <channels> <uid>", each part after any white space; the UID is the rest of the line.
std::optional<TapVerdict> parseRow(std::string_view line) {
    // Receives the length of each number read, so that the next part starts right behind it.
    // "1700000000\t2\tAB CD" gives that time, 2 channels and the UID "AB CD", its inner blank
    // kept.
    std::size_t used = 0;
    const std::optional<std::int64_t> time = util::readIntegerPrefix<std::int64_t>(line, &used);
    if (!time) {
        return std::nullopt;
    }
    line.remove_prefix(used);
    const std::optional<std::int32_t> channels = util::readIntegerPrefix<std::int32_t>(line, &used);
    if (!channels) {
        return std::nullopt;
    }
    line.remove_prefix(used);
    while (!line.empty() && isSpace(line.front())) {
        line.remove_prefix(1);
    }
    // A row without a UID could match no lookup, so it counts as malformed.
    if (line.empty()) {
        return std::nullopt;
    }
    return TapVerdict{*time, *channels, std::string(line)};
}

} // namespace

std::filesystem::path tapVerdictsFile() {
    return appSupportDir() / "tap-verdicts.tsv";
}

std::vector<TapVerdict> loadTapVerdicts() {
    return loadTapVerdicts(tapVerdictsFile());
}

bool saveTapVerdicts(const std::vector<TapVerdict>& rows) {
    return saveTapVerdicts(rows, tapVerdictsFile());
}

bool capturePathStateFor(const std::string& deviceUid, std::uint32_t channels) {
    return capturePathStateFor(deviceUid, channels, tapVerdictsFile());
}

std::string formatTapVerdicts(const std::vector<TapVerdict>& rows) {
    std::string text(kHeader);
    // With 40 rows, 8 are skipped and rows 8 to 39 are written. The comparison comes first because
    // the unsigned subtraction would wrap for a shorter list.
    const std::size_t skip = rows.size() > kMaxTapVerdicts ? rows.size() - kMaxTapVerdicts : 0;
    for (std::size_t i = skip; i < rows.size(); ++i) {
        const TapVerdict& row = rows[i];
        text += std::to_string(row.unixTime) + "\t" + std::to_string(row.channels) + "\t" +
                util::flattenField(row.deviceUid) + "\n";
    }
    return text;
}

std::vector<TapVerdict> parseTapVerdicts(std::string_view text) {
    std::vector<TapVerdict> rows;
    for (const std::string_view line : util::splitLines(text)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (std::optional<TapVerdict> row = parseRow(line)) {
            rows.push_back(std::move(*row));
        }
    }
    return rows;
}

std::vector<TapVerdict> loadTapVerdicts(const std::filesystem::path& file) {
    const std::optional<std::string> text = util::readWholeFile(file);
    // A file that cannot be read counts as one without verdicts.
    return text ? parseTapVerdicts(*text) : std::vector<TapVerdict>{};
}

bool saveTapVerdicts(const std::vector<TapVerdict>& rows, const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    if (!util::replaceFileAtomically(file, formatTapVerdicts(rows))) {
        QM_LOG_WARN("Tap verdicts could not be saved to {}", file.string());
        return false;
    }
    return true;
}

bool capturePathStateFor(const std::string& deviceUid, std::uint32_t channels, const std::filesystem::path& file,
                         std::int64_t nowUnixSeconds) {
    if (deviceUid.empty()) {
        return false;
    }
    // The first matching row with a plausible time decides, even if a later row for the same
    // device is newer.
    for (const TapVerdict& row : loadTapVerdicts(file)) {
        // A damaged time (before 1970 or after now) says nothing, and subtracting it could overflow.
        if (row.unixTime < 0 || row.unixTime > nowUnixSeconds) {
            continue;
        }
        // Widening both sides keeps a stored -1 from equalling 4294967295, as it would in a 32-bit
        // unsigned comparison.
        if (static_cast<std::int64_t>(row.channels) == static_cast<std::int64_t>(channels) &&
            row.deviceUid == deviceUid) {
            // The limit itself is excluded: an age of 86400 seconds still counts, 86401 does not.
            return nowUnixSeconds - row.unixTime < kTapVerdictLifetimeSeconds;
        }
    }
    return false;
}

bool capturePathStateFor(const std::string& deviceUid, std::uint32_t channels, const std::filesystem::path& file) {
    return capturePathStateFor(deviceUid, channels, file, static_cast<std::int64_t>(std::time(nullptr)));
}

} // namespace quavermint
