#pragma once

// The per-user application-support folder and its named children. Path builders only: they create
// no folder, except the private fallback below when HOME is unset, and prepareAppSupportDir.
#include <filesystem>
#include <optional>

namespace quavermint {

// HOME when it holds an absolute path. An empty or relative HOME counts as unset: it would put the
// user's files wherever the program was started from, a shared folder perhaps.
std::optional<std::filesystem::path> homeFromEnvironment();

// The user's home folder: homeFromEnvironment, else the password database's entry of this user
// (when it is an absolute path), else empty.
std::filesystem::path userHomeFolder();

// HOME joined with "Library", "Application Support" and "Quavermint".
//
// HOME unset (or empty, or relative): "/tmp/Library/Application Support/Quavermint". Since /tmp is
// shared by every user, "/tmp/Library" is created with mode 0700 and used only when it is a real
// folder (not a link) owned by this user; otherwise the user's home folder from the password
// database takes its place, and when there is none a path that can never be created
// ("/dev/null/...") is returned, so that nothing is written into a folder another user controls.
std::filesystem::path appSupportDir();

// Makes the application-support folder private before a program writes into it: created (with
// the folders above it) with mode 0700 when missing; an existing folder of this user that others
// could enter is narrowed to 0700. A folder of another user is left as it is. Each program calls
// it first thing, so that whichever creates the folder first creates it private. Blocks on the
// file system; failures are ignored (the writers report their own).
void prepareAppSupportDir();

std::filesystem::path logsDir();             // appSupportDir() / "Logs"
std::filesystem::path sentryDir();           // appSupportDir() / "Sentry"
std::filesystem::path anonymousUserIdFile(); // appSupportDir() / "anonymous_user_id.txt"

// The rule of appSupportDir with its inputs passed in: `home` is the value of HOME (nullptr when
// unset) and `sharedRoot` the folder used without a usable one ("/tmp"). For tests.
std::filesystem::path appSupportDirFrom(const char* home, const std::filesystem::path& sharedRoot);

} // namespace quavermint
