/*
 * Exercises the record of output devices whose tap delivered silence: its text form, its round
 * trip through a file, and the lookup that decides whether a device with a given channel count has
 * a recent entry. Most tests save rows to a file in a temporary folder, then read them back or
 * query them against a fixed present time, so ages are exact and the real clock plays no part. The
 * last two tests use the default file locations instead, which depend on HOME, so they replace or
 * remove that variable first.
 */
#include "core/util/TapVerdicts.h"

#include "support/CaseName.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/CapturePathPreferences.h"
#include "core/util/DiagPairPath.h"
#include "support/TempDir.h"
#include "support/FileText.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <ctime>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

// Both lines start with '#', so the parser drops them as comments when a saved file is read back.
constexpr std::string_view kVerdictsHeader =
    "# Quavermint: output devices where the device-bound tap was caught\n"
    "# delivering silence while audio was playing. unixtime\tchannels\tdeviceUID\n";

constexpr std::int64_t kNow = 1'700'000'000;

// The header is pinned byte for byte, with each \t counting as one byte. An empty list still
// produces it, so a saved file is never blank.
TEST(TapVerdicts, HeaderIsThe141DocumentedBytes) {
    EXPECT_EQ(kVerdictsHeader.size(), 141u);
    EXPECT_EQ(formatTapVerdicts({}), kVerdictsHeader);
}

TEST(TapVerdicts, ReadsRowsAndSkipsMalformedLines) {
    // Streamed rather than added up: GCC 12 warns falsely about the inlined copy of a sum.
    std::ostringstream text;
    // Nine lines follow the header and two survive. The negative time is a valid row here, because
    // the parser checks form only; the lookup is what passes over impossible times.
    text << kVerdictsHeader <<       "1700000000\t6\tdev-a\n"      // the written form
                             "  -5   8  dev b  \n"         // any white space; the UID keeps inner and trailing blanks
                             "\n"                          // empty
                             "#1\t2\tcomment\n"            // comment
                             "1700000000\t6\t   \n"        // no UID
                             "1700000000\tsix\tdev\n"      // channels not a number
                             "when\t6\tdev\n"              // time not a number
                             "1700000000\n"                // only a time
                             "99999999999999999999\t2\tdev\n"; // time beyond 64 bits
    EXPECT_EQ(parseTapVerdicts(text.str()),
              (std::vector<TapVerdict>{{1'700'000'000, 6, "dev-a"}, {-5, 8, "dev b  "}}));
}

TEST(TapVerdicts, SaveKeepsTheNewest32AndLoadsThemBack) {
    test::TempDir dir{"qm-verdicts"};
    const fs::path file = dir / "tap-verdicts.tsv";
    std::vector<TapVerdict> rows;
    // 33 rows are one more than are kept. Times rise with i, so the row lost is dev-0, which is
    // both the first and the oldest.
    for (int i = 0; i < 33; ++i) {
        rows.push_back({kNow + i, 6, "dev-" + std::to_string(i)});
    }
    ASSERT_TRUE(saveTapVerdicts(rows, file));
    const std::vector<TapVerdict> loaded = loadTapVerdicts(file);
    EXPECT_EQ(loaded, std::vector<TapVerdict>(rows.begin() + 1, rows.end()));
    EXPECT_TRUE(test::readFile(file).starts_with(kVerdictsHeader));
    // A missing file reads as an empty list, not as an error.
    EXPECT_TRUE(loadTapVerdicts(dir / "absent.tsv").empty());
}

struct AgeCase {
    const char* why;
    std::int64_t age;
    bool recent;
};

class TapVerdictAge : public testing::TestWithParam<AgeCase> {};

TEST_P(TapVerdictAge, CountsForOneDayAndOneSecond) {
    const AgeCase& c = GetParam();
    test::TempDir dir{"qm-verdicts"};
    const fs::path file = dir / "tap-verdicts.tsv";
    // An age of 86,401 turns into the time 1,699,913,599, which the lookup subtracts from kNow
    // again.
    ASSERT_TRUE(saveTapVerdicts({{kNow - c.age, 6, "dev"}}, file));
    EXPECT_EQ(capturePathStateFor("dev", 6, file, kNow), c.recent) << c.why;
}

// The limit is inclusive: 86,400 seconds still counts and one second more does not.
INSTANTIATE_TEST_SUITE_P(Boundary, TapVerdictAge, testing::Values(
    AgeCase{"just recorded", 0, true},
    AgeCase{"86,400 s ago", 86'400, true},
    AgeCase{"86,401 s ago", 86'401, false},
    AgeCase{"a week ago", 7 * 86'400, false}),
    test::caseName<AgeCase>);

TEST(TapVerdicts, StateUsesTheFirstMatchingRowOnly) {
    test::TempDir dir{"qm-verdicts"};
    const fs::path file = dir / "tap-verdicts.tsv";
    // The channel count is part of the key, so the fresh 8-channel row says nothing about 6
    // channels. For 6 channels the search ends at the row aged 90,000 s, past the 86,400 s limit,
    // and the fresh row after it is not consulted.
    ASSERT_TRUE(saveTapVerdicts({{kNow - 10, 8, "dev"},        // other channel count
                                 {kNow - 90'000, 6, "dev"},    // first match, old
                                 {kNow - 10, 6, "dev"}},       // later match, new
                                file));
    EXPECT_FALSE(capturePathStateFor("dev", 6, file, kNow));
    EXPECT_TRUE(capturePathStateFor("dev", 8, file, kNow));
    EXPECT_FALSE(capturePathStateFor("other", 6, file, kNow));
    EXPECT_FALSE(capturePathStateFor("", 6, file, kNow));
}

// A damaged row neither decides nor overflows the age (INT64_MIN used to be undefined behaviour);
// the next matching row decides instead.
TEST(TapVerdicts, RowsWithDamagedTimesAreSkipped) {
    test::TempDir dir{"qm-verdicts"};
    const fs::path file = dir / "tap-verdicts.tsv";
    const std::int64_t damaged[] = {INT64_MIN, -1, kNow + 1, INT64_MAX};
    for (const std::int64_t time : damaged) {
        ASSERT_TRUE(saveTapVerdicts({{time, 6, "dev"}}, file));
        EXPECT_FALSE(capturePathStateFor("dev", 6, file, kNow)) << time;
        // Alone, a damaged row gives false, just as an old one would. The second row tells them
        // apart: an old first match would still decide, while a damaged one is passed over.
        ASSERT_TRUE(saveTapVerdicts({{time, 6, "dev"}, {kNow - 10, 6, "dev"}}, file));
        EXPECT_TRUE(capturePathStateFor("dev", 6, file, kNow)) << time;
    }
}

TEST(TapVerdicts, UidWithLineBreakCannotAddRows) {
    test::TempDir dir{"qm-verdicts"};
    const fs::path file = dir / "tap-verdicts.tsv";
    // The line break and the tabs come back as spaces. Kept as they were, the text after the break
    // would load as a second row with time 1 and 2 channels.
    ASSERT_TRUE(saveTapVerdicts({{kNow, 6, "dev\n1\t2\tforged"}}, file));
    EXPECT_EQ(loadTapVerdicts(file), (std::vector<TapVerdict>{{kNow, 6, "dev 1 2 forged"}}));
}

TEST(CapturePathFiles, LiveInTheApplicationSupportFolder) {
    test::ScopedHome home;
    const fs::path folder = home.path() / "Library" / "Application Support" / "Quavermint";
    EXPECT_EQ(tapVerdictsFile(), folder / "tap-verdicts.tsv");
    EXPECT_EQ(capturePathPreferencesFile(), folder / "device-paths.tsv");

    // The lookup below is given no time, so the row needs the real one; a row stamped kNow would
    // be too old to count.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_TRUE(saveTapVerdicts({{now, 6, "dev"}}));
    EXPECT_EQ(loadTapVerdicts().size(), 1u);
    EXPECT_TRUE(capturePathStateFor("dev", 6));
    setCapturePathPreference("dev", 6, kCapturePathMix);
    EXPECT_EQ(loadCapturePathPreferences(), (std::vector<CapturePathPreference>{{"dev", 6, kCapturePathMix}}));
    EXPECT_TRUE(fs::exists(folder / "device-paths.tsv"));
}

TEST(CapturePathFiles, WithoutHomeThePairPathIsEmptyButTheFilesStillHaveAFolder) {
    test::ScopedEnv noHome("HOME", nullptr);
    // Without HOME the two paths differ: this one gives up with an empty string, while the support
    // folder falls back to some non-empty path.
    EXPECT_EQ(diagPairPath("dev", 2), "");
    EXPECT_EQ(tapVerdictsFile(), appSupportDir() / "tap-verdicts.tsv");
    EXPECT_EQ(capturePathPreferencesFile(), appSupportDir() / "device-paths.tsv");
    EXPECT_FALSE(appSupportDir().empty());
}

} // namespace
} // namespace quavermint
