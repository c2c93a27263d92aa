#pragma once

// The per-user application-support folder and its named children. Path builders only: they create
// no folder, except the private fallback below when HOME is unset.
#include <filesystem>

namespace quavermint {

// HOME joined with "Library", "Application Support" and "Quavermint".
//
// HOME unset: "/tmp/Library/Application Support/Quavermint". Since /tmp is shared by every user,
// "/tmp/Library" is created with mode 0700 and used only when it is a real folder (not a link)
// owned by this user; otherwise the user's home folder from the password database takes its place,
// and when there is none a path that can never be created ("/dev/null/...") is returned, so that
// nothing is written into a folder another user controls.
std::filesystem::path appSupportDir();

std::filesystem::path logsDir();             // appSupportDir() / "Logs"
std::filesystem::path sentryDir();           // appSupportDir() / "Sentry"
std::filesystem::path anonymousUserIdFile(); // appSupportDir() / "anonymous_user_id.txt"

// The rule of appSupportDir with its inputs passed in: `home` is the value of HOME (nullptr when
// unset) and `sharedRoot` the folder used without one ("/tmp"). For tests.
std::filesystem::path appSupportDirFrom(const char* home, const std::filesystem::path& sharedRoot);

} // namespace quavermint
