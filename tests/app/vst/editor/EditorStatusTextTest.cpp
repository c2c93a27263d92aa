/*
 * Tables of the texts the editor shows for a state: the status line with its colours, the capture
 * detail, the error line, and the notices about other instances, guides and new versions. The
 * functions under test take plain values and return text, so no window or JUCE start-up is needed.
 * What the tables pin down is mostly precedence, meaning which of several conditions that hold at
 * once decides the text. Expected texts with signs beyond ASCII are decoded as UTF-8 before the
 * comparison.
 */
#include "app/vst/editor/EditorStatusText.h"

#include "support/ScopedCommaLocale.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

// One row of the table: the inputs, then the short status, the full line and the two colours. The
// short status and the line are separate because they can come from different conditions, as in
// the last row.
struct StatusLineCase {
    const char* why;
    StatusInputs inputs;
    const char* status;
    const char* line;
    juce::uint32 dot;
    juce::uint32 text;
};

class StatusLineTable : public testing::TestWithParam<StatusLineCase> {};

TEST_P(StatusLineTable, FirstMatchingRowWins) {
    const StatusLineCase& c = GetParam();
    // The host's name is fixed here; it appears only in the row that waits for the host's audio.
    const StatusLine s = statusLineFor(c.inputs, "REAPER");
    EXPECT_EQ(s.status, juce::String::fromUTF8(c.status)) << c.why;
    EXPECT_EQ(s.line, juce::String::fromUTF8(c.line)) << c.why;
    EXPECT_EQ(s.dot, juce::Colour(c.dot)) << c.why;
    EXPECT_EQ(s.text, juce::Colour(c.text)) << c.why;
}

// connected, sandboxBlocked, prepared, capturing, rate, channels
INSTANTIATE_TEST_SUITE_P(States, StatusLineTable, testing::Values(
    StatusLineCase{"capturing at 48 kHz", {true, false, true, true, 48000, 2}, "Capturing", "Capturing · 48 kHz · 2 ch",
                   0xff4caf50, 0xff9a9a9e},
    StatusLineCase{"capturing at 44.1 kHz", {true, false, true, true, 44100, 1}, "Capturing",
                   "Capturing · 44.1 kHz · 1 ch", 0xff4caf50, 0xff9a9a9e},
    StatusLineCase{"connected and prepared, no rate yet", {true, false, true, false, 0, 0}, "Connected", "Connected",
                   0xff8a8a8e, 0xff9a9a9e},
    StatusLineCase{"connected, not prepared", {true, false, false, false, 48000, 2}, "Waiting for REAPER's audio",
                   "Waiting for REAPER's audio · restart REAPER if this stays", 0xff8a8a8e, 0xff9a9a9e},
    StatusLineCase{"sandboxed", {false, true, false, false, 0, 0}, "Blocked by host",
                   "This host sandboxes plug-ins · use the Quavermint app to record", 0xffff7a70, 0xffe0e0e0},
    StatusLineCase{"offline", {false, false, true, false, 0, 0}, "Daemon offline", "Daemon offline", 0xffff7a70,
                   0xffe0e0e0},
    StatusLineCase{"a stale rate while offline shows no detail", {false, false, true, false, 48000, 2}, "Daemon offline",
                   "Daemon offline", 0xffff7a70, 0xffe0e0e0},
    StatusLineCase{"capturing wins over a sandbox flag, whose line still explains", {true, true, true, true, 48000, 2},
                   "Capturing", "This host sandboxes plug-ins · use the Quavermint app to record", 0xff4caf50,
                   0xff9a9a9e}));

// Rates are shown in kHz with one decimal, which is dropped when it would be zero: 96000 gives 96,
// and 22050 gives 22.05, rounded to 22.1.
TEST(CaptureDetail, WholeKilohertzHaveNoDecimal) {
    EXPECT_EQ(captureDetail({true, false, true, true, 96000, 2}), juce::String::fromUTF8("96 kHz · 2 ch"));
    EXPECT_EQ(captureDetail({true, false, true, true, 22050, 2}), juce::String::fromUTF8("22.1 kHz · 2 ch"));
    test::ScopedCommaLocale comma;
    EXPECT_EQ(captureDetail({true, false, true, true, 44100, 2}), juce::String::fromUTF8("44.1 kHz · 2 ch"));
}

TEST(CaptureErrorText, NamesEveryStatusCode) {
    // The index is the status code. Code 0 means no error and has an empty text, so the error line
    // can test for emptiness.
    const char* const texts[] = {"",
                                 "Permission denied",
                                 "Pipeline error",
                                 "Invalid audio format",
                                 "Already capturing",
                                 "Not capturing",
                                 "Internal error",
                                 "Not owner of capture session",
                                 "That capture source can't be recorded"};
    for (std::uint32_t code = 0; code <= 8; ++code) {
        EXPECT_EQ(captureErrorText(code), texts[code]) << code;
    }
    EXPECT_EQ(captureErrorText(9), "Error (code 9)");
    // The largest 32-bit code shows that the number is not passed through a signed int, which
    // would print -1.
    EXPECT_EQ(captureErrorText(0xffffffffu), "Error (code 4294967295)") << "an unsigned number";
}

TEST(StatusNotices, OneCapturerGuideLinkAndVersionBanner) {
    EXPECT_EQ(oneCapturerText("Ardour"), "Quavermint is capturing in Ardour.\nOnly one instance can capture at a time.");
    EXPECT_EQ(oneCapturerText(""),
              "Quavermint is capturing in another instance.\nOnly one instance can capture at a time.");
    // The link names the host only in this combination. With 0 as the first argument, or false as
    // the second, the general wording is used.
    EXPECT_EQ(guideLinkText(2, true, "REAPER"), juce::String::fromUTF8("How to record this in REAPER →"));
    EXPECT_EQ(guideLinkText(0, true, "REAPER"), juce::String::fromUTF8("See our recording guides →"));
    EXPECT_EQ(guideLinkText(2, false, "Ardour"), juce::String::fromUTF8("See our recording guides →"));
    EXPECT_EQ(versionBannerText(1, 4, 2),
              juce::String::fromUTF8("Quavermint 1.4.2 is installed — restart your DAW to load it."));
}

// One row for the error line: a capture status with the service's message, the connection, and the
// result of the last service start, where 1 and 2 are the two kinds of failure.
struct ErrorLineCase {
    const char* why;
    std::uint32_t status;
    const char* message;
    bool connected;
    int daemonStart;
    const char* line;
};

class ErrorLineTable : public testing::TestWithParam<ErrorLineCase> {};

TEST_P(ErrorLineTable, ACaptureErrorWinsThenAFailedServiceStart) {
    const ErrorLineCase& c = GetParam();
    // The order is the service's own message, then the status code's text, then the failed start.
    // The last counts only while there is no connection.
    EXPECT_EQ(errorLineText(c.status, c.message, c.connected, c.daemonStart), juce::String(c.line)) << c.why;
}

INSTANTIATE_TEST_SUITE_P(States, ErrorLineTable, testing::Values(
    ErrorLineCase{"nothing wrong", 0, "", true, 0, ""},
    ErrorLineCase{"the service's own words", 8, "Choose another source", true, 0, "Choose another source"},
    ErrorLineCase{"a code without words", 8, "", true, 0, "That capture source can't be recorded"},
    ErrorLineCase{"the app could not be launched", 0, "", false, 1,
                  "Could not start the Quavermint app. Is it installed?"},
    ErrorLineCase{"the service never answered", 0, "", false, 2,
                  "The Quavermint app did not start its capture service. Open the app and try again."},
    ErrorLineCase{"a failed start is forgotten once connected", 0, "", true, 1, ""},
    ErrorLineCase{"a capture error wins over a failed start", 3, "", false, 1, "Invalid audio format"}));

} // namespace
} // namespace quavermint
