/*
 * Checks the three steps that name a take: a stem made from the time, a free file name when that
 * one is taken, and the display and file names made from what a user types. The tables pair each
 * input with its exact result, and only the free-name test touches the disk.
 */
#include "app/vst/takes/TakeNames.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

TEST(TakeNames, ANewTakeIsNamedAfterItsLocalTime)
{
    std::tm t{};
    // The tm struct counts years from 1900 and months from 0, so 11 is December. The single-digit
    // values show that each part is padded with a zero.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 6;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(takeFileStem(t), "take-20261206-090503");
}

struct ChildCase {
    const char* why;
    std::vector<std::string> existing;
    std::string stem;
    bool brackets;
    std::string expected;
};
class FreeChildName : public testing::TestWithParam<ChildCase> {};

TEST_P(FreeChildName, NumbersAClashingName)
{
    const ChildCase& c = GetParam();
    test::TempDir dir;
    // The clashing files have to exist, since a name counts as taken when it is on disk.
    for (const std::string& name : c.existing) {
        std::ofstream(dir / name) << "x";
    }
    EXPECT_EQ(nonexistentChild(dir.path(), c.stem, ".wav", c.brackets), dir / c.expected) << c.why;
}

// The flag picks "(2)" or a bare 2, but a stem that already ends in a bracketed number is counted
// on either way. Nine digits are the most that count: 999999999 becomes 1000000000, while a
// ten-digit number is treated as part of the name and gets "(2)" behind it.
INSTANTIATE_TEST_SUITE_P(Names, FreeChildName, testing::Values(
    ChildCase{"free", {}, "take-20261216-101500", true, "take-20261216-101500.wav"},
    ChildCase{"two takes in one second", {"take-20261216-101500.wav"}, "take-20261216-101500", true,
              "take-20261216-101500(2).wav"},
    ChildCase{"three", {"take-20261216-101500.wav", "take-20261216-101500(2).wav"}, "take-20261216-101500", true,
              "take-20261216-101500(3).wav"},
    ChildCase{"a bracketed stem counts on", {"take(2).wav"}, "take(2)", true, "take(3).wav"},
    ChildCase{"bare numbers", {"My Take.wav"}, "My Take", false, "My Take2.wav"},
    ChildCase{"an underscore after a digit", {"Take 1.wav"}, "Take 1", false, "Take 1_2.wav"},
    ChildCase{"the largest counter counted on", {"x(999999999).wav"}, "x(999999999)", false, "x(1000000000).wav"},
    ChildCase{"a counter too large to count on stays in the name", {"x(1000000000).wav"}, "x(1000000000)", false,
              "x(1000000000)(2).wav"},
    ChildCase{"a counter past 64 bits", {"x(99999999999999999999).wav"}, "x(99999999999999999999)", false,
              "x(99999999999999999999)(2).wav"},
    ChildCase{"the largest 64-bit counter", {"x(9223372036854775807).wav"}, "x(9223372036854775807)", false,
              "x(9223372036854775807)(2).wav"}));

struct DisplayCase {
    const char* why;
    std::string typed;
    std::string display;
    std::string file;
};
class RenameTable : public testing::TestWithParam<DisplayCase> {};

TEST_P(RenameTable, MakesADisplayNameAndASafeFileName)
{
    const DisplayCase& c = GetParam();
    const std::string display = takeDisplayName(c.typed);
    EXPECT_EQ(display, c.display) << c.why;
    // Made from the display name and not from the typed text, so trimming and the length limit
    // have already been applied.
    EXPECT_EQ(takeFileBaseName(display), c.file) << c.why;
}

const std::string k100(100, 'n');
const std::string k80(80, 'n');

// The display name keeps what was typed apart from outer white space and length; the file name
// also loses separators, leading dots and reserved characters, and can end up empty, as "..."
// does. In the last row 79 letters and two 2-byte characters make 81 characters. Cut to 80 they
// take 81 bytes, where a cut at 80 bytes would split a character.
INSTANTIATE_TEST_SUITE_P(Names, RenameTable, testing::Values(
    DisplayCase{"plain", "My Take", "My Take", "My Take"},
    DisplayCase{"trimmed", "  My Take \t", "My Take", "My Take"},
    DisplayCase{"only spaces", "   ", "", ""},
    DisplayCase{"no way up", "../x", "../x", "x"},
    DisplayCase{"no folders", "a/b\\c", "a/b\\c", "abc"},
    DisplayCase{"no hidden file", ".hidden", ".hidden", "hidden"},
    DisplayCase{"only dots", "...", "...", ""},
    DisplayCase{"reserved characters go", "Mix: \"final\" #2?", "Mix: \"final\" #2?", "Mix final 2"},
    DisplayCase{"cut to 80 characters", k100, k80, k80},
    DisplayCase{"cut by characters, not bytes", std::string(79, 'a') + "\xC3\xA9\xC3\xA9", std::string(79, 'a') + "\xC3\xA9",
                std::string(79, 'a') + "\xC3\xA9"}));

} // namespace
} // namespace quavermint
