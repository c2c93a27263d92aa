/*
 * Pins down the tab-separated text that remembers a capture path per output device, and the file
 * operations built on it. The table feeds single lines to the parser, while the later tests go
 * through a temporary folder with save, load and set. The header constant ties the two together:
 * saved files must begin with it, and the parser must pass over it. Expected rows name the device
 * UID first, although a line in the file begins with the channel count.
 */
#include "core/util/CapturePathPreferences.h"

#include "support/CaseName.h"
#include "support/FileText.h"
#include "support/ScopedCommaLocale.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte with saved files, so new header wording in the saver has to be repeated
// here. Both lines start with #, which is why the parser gives no rows for them.
constexpr const char* kPreferencesHeader =
    "# Quavermint: capture path chosen by the user, per output device.\n"
    "# channels\tauto|pair|mix\tdeviceUID\n";

// One line of file text and the row it should give. If loads is false the row is not looked at, so
// those cases leave it as {}.
struct RowCase {
    const char* why;
    const char* line;
    bool loads;
    CapturePathPreference row;
};

class CapturePathPreferenceRows : public testing::TestWithParam<RowCase> {};

TEST_P(CapturePathPreferenceRows, LoadOrSkipEachLine) {
    const RowCase& c = GetParam();
    // The header goes in front of the line under test, so a size of 1 below also shows that the
    // header itself added no row.
    const std::vector<CapturePathPreference> rows = parseCapturePathPreferences(std::string(kPreferencesHeader) + c.line + "\n");
    if (!c.loads) {
        EXPECT_TRUE(rows.empty()) << c.why;
        return;
    }
    // Has to stop the test on failure, because rows[0] is read next.
    ASSERT_EQ(rows.size(), 1u) << c.why;
    EXPECT_TRUE(rows[0] == c.row) << c.why << ": " << rows[0].channels << "/" << rows[0].mode << "/" << rows[0].deviceUid;
}

// An unknown mode word still loads, as auto, whereas a bad channel count or a missing UID costs
// the whole row. 4294967295 is the largest value of 32 bits and 4294967296 is one too many. Just
// the first two tabs separate fields, so a third one stays inside the UID.
INSTANTIATE_TEST_SUITE_P(Table, CapturePathPreferenceRows, testing::Values(
    RowCase{"pair", "6\tpair\tBuiltInSpeakers", true, {"BuiltInSpeakers", 6, kCapturePathPair}},
    RowCase{"mix", "8\tmix\tUSB:1234", true, {"USB:1234", 8, kCapturePathMix}},
    RowCase{"auto", "4\tauto\tdev", true, {"dev", 4, kCapturePathAuto}},
    RowCase{"mode words are case-sensitive", "6\tPair\tdev", true, {"dev", 6, kCapturePathAuto}},
    RowCase{"unknown mode is auto", "6\twhatever\tdev", true, {"dev", 6, kCapturePathAuto}},
    RowCase{"the UID is the rest of the line, tabs included", "6\tmix\tdev\twith tab", true, {"dev\twith tab", 6, kCapturePathMix}},
    RowCase{"leading spaces and trailing text on channels", "  6ch\tmix\tdev", true, {"dev", 6, kCapturePathMix}},
    RowCase{"largest channel count", "4294967295\tpair\tdev", true, {"dev", 4294967295u, kCapturePathPair}},
    RowCase{"channel text that is no number", "x\tpair\tdev", false, {}},
    RowCase{"channels beyond 32 bits", "4294967296\tpair\tdev", false, {}},
    RowCase{"negative channels", "-2\tpair\tdev", false, {}},
    RowCase{"no UID after the second tab", "6\tpair\t", false, {}},
    RowCase{"only one tab", "6\tpair", false, {}},
    RowCase{"comment", "#6\tpair\tdev", false, {}}),
    test::caseName<RowCase>);

TEST(CapturePathPreferences, MissingFileLoadsNothing) {
    test::TempDir dir{"qm-paths"};
    EXPECT_TRUE(loadCapturePathPreferences(dir / "device-paths.tsv").empty());
}

TEST(CapturePathPreferences, SavesHeaderAndRowsAndReadsThemBack) {
    test::TempDir dir{"qm-paths"};
    const fs::path file = dir / "nested" / "device-paths.tsv";
    const std::vector<CapturePathPreference> rows{{"dev-a", 6, kCapturePathPair}, {"dev-b", 8, kCapturePathMix},
                                                  {"dev-c", 4, kCapturePathAuto}};
    ASSERT_TRUE(saveCapturePathPreferences(rows, file));
    EXPECT_EQ(test::readFile(file), std::string(kPreferencesHeader) + "6\tpair\tdev-a\n8\tmix\tdev-b\n4\tauto\tdev-c\n");
    EXPECT_EQ(loadCapturePathPreferences(file), rows);
}

TEST(CapturePathPreferences, KeepsTheNewest128Rows) {
    test::TempDir dir{"qm-paths"};
    const fs::path file = dir / "device-paths.tsv";
    std::vector<CapturePathPreference> rows;
    // The 130 rows dev-0 to dev-129 are two over the limit. The front counts as oldest, so dev-0
    // and dev-1 go and dev-2 becomes the first.
    for (std::uint32_t i = 0; i < 130; ++i) {
        rows.push_back({"dev-" + std::to_string(i), 6, kCapturePathPair});
    }
    ASSERT_TRUE(saveCapturePathPreferences(rows, file));
    const std::vector<CapturePathPreference> loaded = loadCapturePathPreferences(file);
    ASSERT_EQ(loaded.size(), 128u);
    EXPECT_EQ(loaded.front().deviceUid, "dev-2");
    EXPECT_EQ(loaded.back().deviceUid, "dev-129");

    rows.resize(128);
    ASSERT_TRUE(saveCapturePathPreferences(rows, file));
    EXPECT_EQ(loadCapturePathPreferences(file).front().deviceUid, "dev-0") << "exactly 128 rows are all kept";
}

TEST(CapturePathPreferences, SettingADeviceLeavesOneRowForItAtTheEnd) {
    test::TempDir dir{"qm-paths"};
    const fs::path file = dir / "device-paths.tsv";
    // dev-a stands here twice, with different channel counts, so replacing just the first match or
    // matching on channels too would leave an old row behind.
    ASSERT_TRUE(saveCapturePathPreferences({{"dev-a", 6, kCapturePathPair}, {"dev-b", 8, kCapturePathMix},
                                            {"dev-a", 8, kCapturePathMix}},
                                           file));
    setCapturePathPreference("dev-a", 4, kCapturePathAuto, file);
    EXPECT_EQ(loadCapturePathPreferences(file),
              (std::vector<CapturePathPreference>{{"dev-b", 8, kCapturePathMix}, {"dev-a", 4, kCapturePathAuto}}));

    setCapturePathPreference("", 6, kCapturePathMix, file);
    EXPECT_EQ(loadCapturePathPreferences(file).size(), 2u) << "an empty UID changes nothing";
}

TEST(CapturePathPreferences, UidWithLineBreakCannotAddRows) {
    test::TempDir dir{"qm-paths"};
    const fs::path file = dir / "device-paths.tsv";
    setCapturePathPreference("dev\n2\tmix\tinjected", 6, kCapturePathPair, file);
    // The second call must find the row of the first. It can do so only if the UID is compared in
    // its cleaned form, with blanks for tabs and line breaks; otherwise two rows would remain.
    setCapturePathPreference("dev\n2\tmix\tinjected", 8, kCapturePathMix, file);
    const std::vector<CapturePathPreference> rows = loadCapturePathPreferences(file);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].deviceUid, "dev 2 mix injected");
    EXPECT_EQ(rows[0].channels, 8u);
}

TEST(CapturePathPreferences, ChannelCountsIgnoreACommaDecimalLocale) {
    test::TempDir dir{"qm-paths"};
    const fs::path file = dir / "device-paths.tsv";
    // A locale may also group the digits of whole numbers, hence a count of four digits: 1234 must
    // not gain a separator.
    test::ScopedCommaLocale comma;
    ASSERT_TRUE(saveCapturePathPreferences({{"dev", 1234, kCapturePathMix}}, file));
    EXPECT_EQ(test::readFile(file), std::string(kPreferencesHeader) + "1234\tmix\tdev\n");
}

} // namespace
} // namespace quavermint
