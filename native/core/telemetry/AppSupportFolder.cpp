/*
 * Builds the telemetry folder path and reads the anonymous id stored there, generating and saving
 * a random one when none is usable.
 */
#include "core/telemetry/AppSupportFolder.h"

#include <uuid/uuid.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quavermint {

std::filesystem::path telemetryAppSupportDir() {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / "Library" / "Application Support" / "Quavermint";
}

std::string telemetryAnonymousUserId() {
    const auto file = telemetryAppSupportDir() / "anonymous_user_id.txt";
    {
        std::ifstream in(file);
        std::string line;
        if (in && std::getline(in, line)) {
            // Drops trailing blanks and a carriage return. A blank first line counts as no id and
            // falls through to a new one.
            const auto end = line.find_last_not_of(" \t\r\n");
            if (end != std::string::npos) {
                return line.substr(0, end + 1);
            }
        }
    }
    uuid_t raw;
    uuid_generate_random(raw);
    // 36 characters of UUID text plus the terminator.
    char text[37];
    uuid_unparse_lower(raw, text);
    // Storage errors do not reach the caller, who still gets an id; if it was not saved, the next
    // call generates another.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream out(file, std::ios::trunc);
    if (out) {
        out << text << '\n';
    }
    return text;
}

} // namespace quavermint
