#pragma once

// "tap-verdicts.tsv" in the application-support folder: output devices on which the exact-pair
// (device-bound) tap was caught delivering silence while audio played. Shared by the menu-bar
// application and the service; each loads, changes and saves the whole file, the last writer wins.
//
//   # Quavermint: output devices where the device-bound tap was caught
//   # delivering silence while audio was playing. unixtime<TAB>channels<TAB>deviceUID
//   <unixTime>\t<channels>\t<deviceUid>      one row per verdict, oldest first

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quavermint {

struct TapVerdict {
    std::int64_t unixTime = 0; // seconds since 1970 when the verdict was recorded
    std::int32_t channels = 0;
    std::string deviceUid;

    friend bool operator==(const TapVerdict&, const TapVerdict&) = default;
};

// A saved file keeps at most this many rows, the newest.
inline constexpr std::size_t kMaxTapVerdicts = 32;
// A verdict counts while it is younger than this (one day and one second).
inline constexpr std::int64_t kTapVerdictLifetimeSeconds = 86401;

// The application-support folder joined with "tap-verdicts.tsv".
std::filesystem::path tapVerdictsFile();

// Rows in file order; empty when the file is missing. Malformed lines are skipped.
// Any thread; blocks on the file system.
std::vector<TapVerdict> loadTapVerdicts(const std::filesystem::path& file);
std::vector<TapVerdict> loadTapVerdicts(); // tapVerdictsFile()

// Replaces the file with the last kMaxTapVerdicts rows (creating its folder when missing). False
// when it could not be written; the previous file is then untouched.
bool saveTapVerdicts(const std::vector<TapVerdict>& rows, const std::filesystem::path& file);
bool saveTapVerdicts(const std::vector<TapVerdict>& rows); // tapVerdictsFile()

// True when the first row (in file order) for this device and channel count is recent at
// `nowUnixSeconds`. An empty UID or no matching row gives false.
bool capturePathStateFor(const std::string& deviceUid, std::uint32_t channels, const std::filesystem::path& file,
                         std::int64_t nowUnixSeconds);
// The same at the current wall-clock time.
bool capturePathStateFor(const std::string& deviceUid, std::uint32_t channels, const std::filesystem::path& file);
// The same on tapVerdictsFile() at the current wall-clock time.
bool capturePathStateFor(const std::string& deviceUid, std::uint32_t channels);

// The text a save writes, and the rows a load makes of a file's text.
std::string formatTapVerdicts(const std::vector<TapVerdict>& rows);
std::vector<TapVerdict> parseTapVerdicts(std::string_view text);

} // namespace quavermint
