/*
 * Checks the exact strings and colours that the tray panel's text functions return for plain
 * numbers and names. Rates, frame counts, file sizes and exclusion notes run as tables, where a
 * row holds the input, the expected text and a reason that is printed when the comparison fails.
 * The remaining functions are checked by direct calls. No state is shared between cases, and the
 * one test that changes the locale does so through a scoped object.
 */
#include "app/tray/panel/TrayTexts.h"
#include "support/ScopedCommaLocale.h"

#include <gtest/gtest.h>

namespace quavermint::tray {
namespace {

// An em dash stands for "no value" in rateText and framesText. formatFileSize has no such case and
// prints zero as "0 B".
const std::string kNone = "\u2014";

TEST(TrayTexts, CaptureStatus) {
    EXPECT_EQ(captureStatusText(0), (ColouredText{"Idle", 0xff888888}));
    EXPECT_EQ(captureStatusText(1), (ColouredText{"Capturing", 0xff0a84ff}));
    EXPECT_EQ(captureStatusText(2), (ColouredText{"Error", 0xfff44336}));
    // A state outside 0 to 2 falls back to the idle text and grey, not to the error look.
    EXPECT_EQ(captureStatusText(7), (ColouredText{"Idle", 0xff888888}));
}

struct RateCase {
    const char* why;
    std::uint32_t ring, device;
    std::string text;
};

class TrayRate : public testing::TestWithParam<RateCase> {};

TEST_P(TrayRate, ShowsTheRingsRateAndADifferingDevice) {
    const RateCase& c = GetParam();
    EXPECT_EQ(rateText(c.ring, c.device), c.text) << c.why;
}

// Zero means unknown for either rate. The ring's rate leads whenever it is non-zero, and the
// device's is appended only when it is non-zero and different, so 48000 with 44100 shows both
// while 48000 with 48000 or 0 shows one.
INSTANTIATE_TEST_SUITE_P(Cases, TrayRate, testing::Values(
    RateCase{"nothing known", 0, 0, kNone},
    RateCase{"the device's until the ring's is read", 0, 44100, "44100 Hz"},
    RateCase{"the same rate once", 48000, 48000, "48000 Hz"},
    RateCase{"a differing device, two blanks before the bracket", 48000, 44100, "48000 Hz  (device 44100)"},
    RateCase{"the ring's alone when the device reports none", 48000, 0, "48000 Hz"}));

struct CountCase {
    const char* why;
    std::uint64_t value;
    std::string text;
};

class TrayFrames : public testing::TestWithParam<CountCase> {};

TEST_P(TrayFrames, CountsInThousandsAndMillions) {
    const CountCase& c = GetParam();
    EXPECT_EQ(framesText(c.value), c.text) << c.why;
}

// The unit changes strictly above each threshold: 1000 is printed whole, 1001 / 1000 gives 1.0K,
// and 1000000 is still 1000.0K. Comparing with "at least" instead of "more than" would break the
// rows at exactly 1000 and 1000000.
INSTANTIATE_TEST_SUITE_P(Cases, TrayFrames, testing::Values(
    CountCase{"none", 0, kNone},
    CountCase{"one", 1, "1"},
    CountCase{"1000 stays whole", 1000, "1000"},
    CountCase{"1001 is 1.0K", 1001, "1.0K"},
    CountCase{"1500", 1500, "1.5K"},
    CountCase{"a million is still K", 1000000, "1000.0K"},
    CountCase{"one more is 1.0M", 1000001, "1.0M"},
    CountCase{"2.5 million", 2500000, "2.5M"}));

class TrayFileSize : public testing::TestWithParam<CountCase> {};

TEST_P(TrayFileSize, InBytesKilobytesAndMegabytes) {
    const CountCase& c = GetParam();
    EXPECT_EQ(formatFileSize(c.value), c.text) << c.why;
}

// The thresholds are strict here too, but the steps are 1024: 1048576 / 1024 gives 1024.0 KB, and
// one byte more is divided by 1048576 instead.
INSTANTIATE_TEST_SUITE_P(Cases, TrayFileSize, testing::Values(
    CountCase{"empty", 0, "0 B"},
    CountCase{"1024 bytes stay bytes", 1024, "1024 B"},
    CountCase{"1025 is 1.0 KB", 1025, "1.0 KB"},
    CountCase{"a mebibyte is still KB", 1048576, "1024.0 KB"},
    CountCase{"one more is 1.0 MB", 1048577, "1.0 MB"}));

TEST(TrayTexts, DurationsInMinutesAndSecondsWithoutHours) {
    EXPECT_EQ(formatDuration(0.0), "0:00");
    EXPECT_EQ(formatDuration(59.99), "0:59") << "truncated, not rounded";
    EXPECT_EQ(formatDuration(60.0), "1:00");
    // 4503 is 75 * 60 + 3. Minutes run on past 59, while seconds are padded to two digits.
    EXPECT_EQ(formatDuration(4503.0), "75:03");
}

struct ExclusionCase {
    const char* why;
    std::uint32_t count;
    std::string host;
    bool protection;
    std::string tools;
    std::string note;
    std::string scope;
};

const std::string kScope = "Applies to every consumer (plug-in, virtual device, ...)";

class TrayExclusion : public testing::TestWithParam<ExclusionCase> {};

TEST_P(TrayExclusion, NamesWhatIsExcluded) {
    const ExclusionCase& c = GetParam();
    const ExclusionNotes notes = exclusionNotes(c.count, c.host, c.protection, c.tools);
    EXPECT_EQ(notes.note, c.note) << c.why;
    EXPECT_EQ(notes.scope, c.scope) << c.why;
}

// The count includes the host itself, so a named host with count 3 has 2 helpers, and with count 1
// the helper part is dropped. Without a name the whole count is given as processes. Switching
// protection off empties the note but keeps the scope line, and a routing tool replaces the scope
// line with its own explanation.
INSTANTIATE_TEST_SUITE_P(Cases, TrayExclusion, testing::Values(
    ExclusionCase{"nothing excluded", 0, "", true, "", "", kScope},
    ExclusionCase{"a host with one helper", 2, "Live", true, "", "Excluding Live and 1 helper", kScope},
    ExclusionCase{"a host with two helpers", 3, "Live", true, "", "Excluding Live and 2 helpers", kScope},
    ExclusionCase{"the host alone", 1, "Live", true, "", "Excluding Live", kScope},
    ExclusionCase{"no host name", 3, "", true, "", "Excluding 3 processes (plug-in host)", kScope},
    ExclusionCase{"one unnamed process", 1, "", true, "", "Excluding 1 process (plug-in host)", kScope},
    ExclusionCase{"protection off hides the exclusion", 2, "Live", false, "", "", kScope},
    ExclusionCase{"a routing tool alone", 0, "", true, "Loopback", "Excluding Loopback",
                  "Loopback re-plays system audio \u2014 excluded to prevent a doubled recording."},
    ExclusionCase{"both", 1, "Live", true, "Loopback", "Excluding Live + Loopback",
                  "Loopback re-plays system audio \u2014 excluded to prevent a doubled recording."}));

TEST(TrayTexts, NoticesAndLocations) {
    EXPECT_EQ(silentTakeHeadline(-144.0f), "No audio in that take (peak -144.0 dBFS)");
    EXPECT_EQ(serviceDownBody(""), "Audio capture is not running yet.\nClick Start to enable it.");
    // A given reason gets its full stop from the function, so callers pass it without one. It also
    // changes the closing line from enabling to trying again.
    EXPECT_EQ(serviceDownBody("Background process is not running"),
              "Background process is not running.\nClick Start to try again.");
    EXPECT_EQ(savesToText("/home/ann/Music/Quavermint", "/home/ann"), "Saves to ~/Music/Quavermint");
    EXPECT_EQ(savesToText("/srv/takes", "/home/ann"), "Saves to /srv/takes");
}

TEST(TrayTexts, NumbersIgnoreACommaDecimalLocale) {
    // Stays in force for the whole test. Formatting that followed the locale would print 1500 as
    // "1,5K".
    test::ScopedCommaLocale comma;
    EXPECT_EQ(framesText(1500), "1.5K");
    EXPECT_EQ(formatFileSize(1536), "1.5 KB");
    EXPECT_EQ(silentTakeHeadline(-12.3f), "No audio in that take (peak -12.3 dBFS)");
}

} // namespace
} // namespace quavermint::tray
