#pragma once

// The desktop's autostart entry that starts the supervisor at login, which then loads the agents
// of "~/Library/LaunchAgents" as launchd does. Written (or refreshed) whenever an agent is
// bootstrapped, so installed agents come back after the next login.
#include <filesystem>
#include <string>

namespace quavermint::launchd {

// The entry's text for the supervisor at `program`: Exec quotes the path as the desktop entry
// format asks, so blanks or quotes in it stay part of the one argument.
std::string autostartEntryText(const std::filesystem::path& program);

// Writes the entry at `entry` (through a temporary sibling and a rename) unless it already holds
// that text. False when it could not be written.
bool ensureAutostartEntry(const std::filesystem::path& entry, const std::filesystem::path& program);

} // namespace quavermint::launchd
