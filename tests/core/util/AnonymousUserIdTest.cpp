/*
 * Checks how the anonymous user id is made, stored and found again. The id is the first line of a
 * small text file: a usable one is returned without touching the file, an empty one is replaced,
 * and an id is still returned when nothing can be saved.
 */
#include "core/util/AnonymousUserId.h"
#include "core/util/AppSupportPaths.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

// A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b. Only
// lower-case digits match.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(AnonymousUserId, CreatesALowerCaseUuidAndKeepsIt) {
    test::ScopedHome home;
    const std::string id = loadOrCreateAnonymousUserId();
    EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
    // The file ends with a newline that is not part of the returned id.
    EXPECT_EQ(test::readFile(anonymousUserIdFile()), id + "\n");
    EXPECT_EQ(loadOrCreateAnonymousUserId(), id) << "two calls in a row give the same id";
}

TEST(AnonymousUserId, TrailingBlanksAreRemovedLeadingOnesKept) {
    test::TempDir dir;
    const fs::path file = dir / "anonymous_user_id.txt";
    test::writeFile(file, " abc-123  \t\r\nsecond line\n");
    EXPECT_EQ(loadOrCreateAnonymousUserId(file), " abc-123");
    EXPECT_EQ(test::readFile(file), " abc-123  \t\r\nsecond line\n") << "a readable id is not rewritten";
}

TEST(AnonymousUserId, EmptyFirstLineIsReplacedByANewId) {
    test::TempDir dir;
    const fs::path file = dir / "anonymous_user_id.txt";
    // Only the first line counts. The text on the second is not taken as an id and is overwritten.
    test::writeFile(file, "\nold-id-on-line-two\n");
    const std::string id = loadOrCreateAnonymousUserId(file);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
    EXPECT_EQ(test::readFile(file), id + "\n");
}

TEST(AnonymousUserId, WritesThroughATemporarySiblingAndLeavesNoneBehind) {
    test::TempDir dir;
    const fs::path file = dir / "nested" / "anonymous_user_id.txt";
    const std::string id = loadOrCreateAnonymousUserId(file);
    std::vector<std::string> names;
    // Lists the whole folder, so a leftover temporary file of any name would fail the comparison.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"anonymous_user_id.txt"});
    EXPECT_EQ(test::readFile(file), id + "\n");
}

TEST(AnonymousUserId, UnwritableFolderStillGivesAnId) {
    test::TempDir dir;
    const fs::path blocker = dir / "not-a-folder";
    test::writeFile(blocker, "x");
    const fs::path file = blocker / "anonymous_user_id.txt"; // parent is a file: nothing can be written
    const std::string first = loadOrCreateAnonymousUserId(file);
    EXPECT_TRUE(std::regex_match(first, kUuid));
    // A fresh id also shows that the first one was not cached in memory.
    EXPECT_NE(loadOrCreateAnonymousUserId(file), first) << "nothing saved, so the next call makes another";
}

TEST(AnonymousUserId, RandomUuidsDiffer) {
    EXPECT_NE(makeRandomUuid(), makeRandomUuid());
}

} // namespace
} // namespace quavermint
