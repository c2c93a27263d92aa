#pragma once

// The application-support folder as telemetry and reporting need it, until the shared path builders
// serve this area too.
#include <filesystem>
#include <string>

namespace quavermint {

// HOME (or "/tmp") / "Library" / "Application Support" / "Quavermint". Creates nothing.
std::filesystem::path telemetryAppSupportDir();

// The anonymous user id kept in "anonymous_user_id.txt" of that folder, created when missing.
std::string telemetryAnonymousUserId();

} // namespace quavermint
