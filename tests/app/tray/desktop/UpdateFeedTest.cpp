// Reading our update feed and comparing versions.
#include "app/tray/desktop/UpdateFeed.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace quavermint::update {
namespace {

// Runs two tables of cases through parseFeedVersion() and isNewerVersion(), with no network or
// clock involved. The first turns the feed's text into a version or refuses it; the second decides
// whether one version is later than another. The why of a case is printed when it fails.
struct FeedCase {
    const char* why;
    const char* feed;
    // nullopt means the feed is refused, which is also the result for an empty version; an empty
    // string is never expected.
    std::optional<std::string> version;
};

class FeedVersion : public testing::TestWithParam<FeedCase> {};

TEST_P(FeedVersion, TakesOnlyAPlainVersion) {
    const FeedCase& c = GetParam();
    EXPECT_EQ(parseFeedVersion(c.feed), c.version) << c.why;
}

// In the line-end case the parser sees a JSON escape, and the line end exists only in the decoded
// value. The characters must therefore be checked after parsing, not in the raw feed.
INSTANTIATE_TEST_SUITE_P(Cases, FeedVersion, testing::Values(
    FeedCase{"a release", R"({"version": "2.1.0"})", "2.1.0"},
    FeedCase{"other fields are ignored", R"({"version": "1.4", "notes": "faster"})", "1.4"},
    FeedCase{"a pre-release suffix", R"({"version": "2.0.0-beta.2"})", "2.0.0-beta.2"},
    FeedCase{"not JSON", "version=2.1.0", std::nullopt},
    FeedCase{"not an object", R"(["2.1.0"])", std::nullopt},
    FeedCase{"no version", R"({"name": "Quavermint"})", std::nullopt},
    FeedCase{"a number, not text", R"({"version": 2})", std::nullopt},
    FeedCase{"a line end would reach the shared file", "{\"version\": \"2.1.0\\n\"}", std::nullopt},
    FeedCase{"a path is no version", R"({"version": "../../2.1.0"})", std::nullopt},
    FeedCase{"markup is no version", R"({"version": "2.1<b>"})", std::nullopt},
    FeedCase{"empty", R"({"version": ""})", std::nullopt},
    FeedCase{"longer than 32 characters", R"({"version": "1.2.3-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", std::nullopt}),
    test::caseName<FeedCase>);

struct NewerCase {
    const char* why;
    const char* candidate;
    const char* current;
    // Strictly newer: equal versions give false.
    bool newer;
};

class NewerVersion : public testing::TestWithParam<NewerCase> {};

TEST_P(NewerVersion, ComparesTheNumbers) {
    const NewerCase& c = GetParam();
    EXPECT_EQ(isNewerVersion(c.candidate, c.current), c.newer) << c.why;
}

// Parts are compared as numbers from the left: for 1.10.0 against 1.9.0 the first parts are equal
// and 10 is above 9, although as text 1.10 sorts before 1.9. With missing parts as 0, 1.3 equals
// 1.3.0, while 1.3.1 against 1.3 is decided by 1 over 0.
INSTANTIATE_TEST_SUITE_P(Cases, NewerVersion, testing::Values(
    NewerCase{"a later minor", "1.4.0", "1.3.0", true},
    NewerCase{"the same", "1.3.0", "1.3.0", false},
    NewerCase{"older", "1.2.9", "1.3.0", false},
    NewerCase{"numbers, not text: 10 after 9", "1.10.0", "1.9.0", true},
    NewerCase{"a missing part counts as 0", "1.3", "1.3.0", false},
    NewerCase{"a later patch with fewer parts", "1.3.1", "1.3", true},
    NewerCase{"a suffix alone is not newer", "1.3.0-beta", "1.3.0", false},
    NewerCase{"a later major", "2.0", "1.3.0", true}), test::caseName<NewerCase>);

} // namespace
} // namespace quavermint::update
