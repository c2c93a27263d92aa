/*
 * Derives the marker's path from a device UID and channel count; writer and reader find the same
 * file because both hash identical text.
 */
#include "core/util/DiagPairPath.h"

#include "core/util/AppSupportPaths.h"

#include <cstdio>

namespace quavermint {

std::uint64_t diagPairHash(std::string_view bytes) {
    std::uint64_t hash = 0x14650FB0739D0383ULL;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from sign-extending, which would alter the hash's
        // upper bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

std::string diagPairPath(const std::string& deviceUid, std::uint32_t channels) {
    const std::optional<std::filesystem::path> home = homeFromEnvironment();
    if (!home) {
        return {};
    }
    char name[32];
    std::snprintf(name, sizeof name, "pair-%016llx",
                  static_cast<unsigned long long>(diagPairHash(deviceUid + "/" + std::to_string(channels))));
    return home->string() + "/Library/Application Support/Quavermint/diag/" + name;
}

} // namespace quavermint
