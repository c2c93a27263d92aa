#pragma once

// "device-paths.tsv" in the application-support folder: the capture path the user chose per
// output device with more than two channels (the exact stereo pair, a mixdown of all channels, or
// automatic). Shared by the menu-bar application, which writes it, and the service, which reads it.
//
//   # Quavermint: capture path chosen by the user, per output device.
//   # channels<TAB>auto|pair|mix<TAB>deviceUID
//   <channels>\t<mode word>\t<deviceUid>      one row per device, oldest first

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quavermint {

inline constexpr std::uint32_t kCapturePathAuto = 0;
inline constexpr std::uint32_t kCapturePathPair = 1;
inline constexpr std::uint32_t kCapturePathMix = 2;

struct CapturePathPreference {
    std::string deviceUid;
    std::uint32_t channels = 0;
    std::uint32_t mode = kCapturePathAuto; // kCapturePathAuto, kCapturePathPair or kCapturePathMix

    friend bool operator==(const CapturePathPreference&, const CapturePathPreference&) = default;
};

// A saved file keeps at most this many rows, the newest.
inline constexpr std::size_t kMaxCapturePathPreferences = 128;

// The application-support folder joined with "device-paths.tsv".
std::filesystem::path capturePathPreferencesFile();

// Rows in file order; empty when the file is missing. Malformed lines are skipped.
// Any thread; blocks on the file system.
std::vector<CapturePathPreference> loadCapturePathPreferences(const std::filesystem::path& file);
std::vector<CapturePathPreference> loadCapturePathPreferences(); // capturePathPreferencesFile()

// Replaces the file with the last kMaxCapturePathPreferences rows (creating its folder when
// missing). False when it could not be written; the previous file is then untouched.
bool saveCapturePathPreferences(const std::vector<CapturePathPreference>& rows, const std::filesystem::path& file);
bool saveCapturePathPreferences(const std::vector<CapturePathPreference>& rows); // capturePathPreferencesFile()

// Stores the user's choice for one device: every row of that UID (whatever its channel count) goes
// and one new row is appended. An empty UID does nothing. Load, change, save: the last writer wins.
void setCapturePathPreference(const std::string& deviceUid, std::uint32_t channels, std::uint32_t mode,
                              const std::filesystem::path& file);
void setCapturePathPreference(const std::string& deviceUid, std::uint32_t channels, std::uint32_t mode);

// The text a save writes, and the rows a load makes of a file's text.
std::string formatCapturePathPreferences(const std::vector<CapturePathPreference>& rows);
std::vector<CapturePathPreference> parseCapturePathPreferences(std::string_view text);

} // namespace quavermint
