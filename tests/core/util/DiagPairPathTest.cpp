/*
 * Checks that a diag pair path ends in a hash of the device UID, a slash and the channel count, so
 * that 2 and 6 channels of one device get different paths.
 */
#include "core/util/DiagPairPath.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

// The same hash written out byte by byte, independent of the code under test.
std::uint64_t referenceHash(const std::string& bytes) {
    std::uint64_t hash = 1469598103934665603ULL;
    // Read as unsigned char, since a negative char would be sign-extended and change the upper
    // bits too.
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    return hash;
}

TEST(DiagPairPath, HashOfNothingIsTheBasis) {
    EXPECT_EQ(diagPairHash(""), 0x14650FB0739D0383ULL);
}

TEST(DiagPairPath, HashesUidSlashChannels) {
    test::ScopedHome home;
    const std::string uid = "AppleUSBAudioEngine:1"; // 21 bytes
    const std::string uid20 = uid.substr(0, 20);
    // Holds 16 hex digits, padded with zeros, and the final null.
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(referenceHash(uid20 + "/2")));
    EXPECT_EQ(diagPairPath(uid20, 2),
              home.path().string() + "/Library/Application Support/Quavermint/diag/pair-" + expected);
    EXPECT_NE(diagPairPath(uid20, 2), diagPairPath(uid20, 6));
}

} // namespace
} // namespace quavermint
