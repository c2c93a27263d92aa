/*
 * Keeps one random identifier in a file and hands the same one back on later calls. Loading reads
 * the first line; if that yields nothing, a UUID is built from 16 random bytes, saved and
 * returned. The result of the save is not passed on, so when the disk refuses the id the caller
 * still gets it, but the next call makes a different one.
 */
#include "core/util/AnonymousUserId.h"

#include "core/util/AppSupportPaths.h"
#include "core/util/AtomicFileWrite.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

namespace quavermint {

namespace {

std::array<std::uint8_t, 16> randomBytes() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t have = 0;
    while (have < bytes.size()) {
        // getrandom may deliver fewer bytes than asked for, so `have` marks where the next call
        // continues.
        const ssize_t got = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // No kernel randomness: fall back to the library's source rather than fail.
            std::random_device device;
            // Bytes the kernel already delivered are kept; the device fills the rest, one call per
            // byte.
            for (; have < bytes.size(); ++have) {
                bytes[have] = static_cast<std::uint8_t>(device());
            }
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string readFirstLineTrimmed(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return {};
    }
    const auto end = line.find_last_not_of(" \t\r\n");
    // A line of blanks has no last character to keep and is erased whole, so the caller treats it
    // like a missing file.
    line.erase(end == std::string::npos ? 0 : end + 1);
    return line;
}

// Writes `id` and a line feed to a fresh sibling of `file` and renames it over `file`.
void saveId(const std::filesystem::path& file, const std::string& id) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    util::replaceFileAtomically(file, id + "\n");
}

} // namespace

std::string makeRandomUuid() {
    std::array<std::uint8_t, 16> bytes = randomBytes();
    // The upper four bits become 4 and the lower four stay random: 0xAB turns into 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    // The top two bits become binary 10, so this digit is 8, 9, a or b: 0xFF turns into 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

std::string loadOrCreateAnonymousUserId(const std::filesystem::path& file) {
    std::string id = readFirstLineTrimmed(file);
    if (!id.empty()) {
        return id;
    }
    id = makeRandomUuid();
    saveId(file, id);
    return id;
}

std::string loadOrCreateAnonymousUserId() { return loadOrCreateAnonymousUserId(anonymousUserIdFile()); }

} // namespace quavermint
