#pragma once

// The exit codes of our launchctl, the same numbers launchctl uses where it has one for the case.
namespace quavermint::launchd::exit_code {

inline constexpr int ok = 0;
inline constexpr int notPermitted = 1;  // a domain or service of another user
inline constexpr int ioError = 5;       // property list unreadable or invalid; agent not for this session; no start
inline constexpr int alreadyLoaded = 37;
inline constexpr int usage = 64;
inline constexpr int unavailable = 69;  // the supervisor cannot be reached or started
inline constexpr int notFound = 113;    // no such service loaded
inline constexpr int disabled = 119;

} // namespace quavermint::launchd::exit_code
