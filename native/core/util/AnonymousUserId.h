#pragma once

// The anonymous id that telemetry and crash reporting use for this user, shared by all components
// through "anonymous_user_id.txt" in the application-support folder.
#include <filesystem>
#include <string>

namespace quavermint {

// The id from the file's first line (trailing spaces, tabs, CR and LF removed); when the file is
// missing, unreadable or empty, a new random UUID in lower case, saved as the id and a line feed.
// The file is replaced through a unique temporary sibling and rename, so readers never see a half
// written id. Never empty; never fails (an unwritable folder still gives an id for this run).
std::string loadOrCreateAnonymousUserId();

// The same with the file passed in. For tests.
std::string loadOrCreateAnonymousUserId(const std::filesystem::path& file);

// A random (version 4) UUID in lower-case text: 8-4-4-4-12 hexadecimal digits.
std::string makeRandomUuid();

} // namespace quavermint
