#pragma once

#include <string>

namespace quavermint {

// Sets up the process's default logger: coloured stderr, "<fileName>" rotating at 5 MiB with 3
// files kept, and its "-recent" tail rotating at 1 MiB with 1 kept; level info, flush on warn and
// every 3 s. Missing folders are created with mode 0700 and the log files with mode 0600. Call once
// per process before anything logs. Throws when the folder cannot be created
// (std::filesystem::filesystem_error) or a file cannot be opened (spdlog::spdlog_ex).
void initLogging(const std::string& directory, const std::string& fileName);

// "quavermint-tray.log" -> "quavermint-tray-recent.log": "-recent" goes in front of the last '.'
// (appended when there is none). Works on a bare file name, never a path.
std::string tailLogName(const std::string& fileName);

inline constexpr std::size_t kMainLogMaxBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kMainLogFiles = 3;
inline constexpr std::size_t kTailLogMaxBytes = 1024 * 1024;
inline constexpr std::size_t kTailLogFiles = 1;

} // namespace quavermint
