// The Record panel's texts and the choices behind a new take, as tables.
#include "app/vst/editor/RecordPanelTexts.h"

#include <gtest/gtest.h>

namespace {

using namespace quavermint;

// Minutes carry no leading zero and seconds are padded to two digits. 185.9 s is 3 * 60 + 5.9, and
// the fraction is dropped rather than rounded, so it reads 3:05, not 3:06. A negative length is
// held at zero instead of printing a minus sign.
TEST(FormatMinutesSeconds, TruncatesToWholeSecondsAndPadsThem) {
    EXPECT_EQ(formatMinutesSeconds(0.0), "0:00");
    EXPECT_EQ(formatMinutesSeconds(185.9), "3:05");
    EXPECT_EQ(formatMinutesSeconds(727.0), "12:07");
    EXPECT_EQ(formatMinutesSeconds(-4.0), "0:00");
    // The two escaped bytes are the UTF-8 form of the middle dot. They go through fromUTF8 because
    // a plain char literal is taken by juce::String as ASCII.
    EXPECT_EQ(takeDescription(125.0), juce::String::fromUTF8("WAV \xc2\xb7 2:05"));
}

// Five is also the row count at which the take list gains its scroll strip, so the count appears
// just when some rows are out of sight.
TEST(SessionHeader, CountsTheRowsFromFiveOn) {
    EXPECT_EQ(sessionHeaderText(0), "This session");
    EXPECT_EQ(sessionHeaderText(4), "This session");
    EXPECT_EQ(sessionHeaderText(5), "This session (5)");
}

// The arguments are the notice, whether unused takes are deleted at close, and how many there are.
// A false flag or a count of zero leaves the line empty, and a count of one needs its own singular
// wording.
TEST(TakeNote, ANoticeWinsThenTheUnusedCountWhenTakesGoAtClose) {
    EXPECT_EQ(takeNoteText("Renamed.", true, 3), "Renamed.");
    EXPECT_EQ(takeNoteText({}, true, 1), "1 unused take is deleted when the DAW closes.");
    EXPECT_EQ(takeNoteText({}, true, 3), "3 unused takes are deleted when the DAW closes.");
    EXPECT_EQ(takeNoteText({}, false, 3), "");
    EXPECT_EQ(takeNoteText({}, true, 0), "");
}

// The cases fill RecordStatusInputs by position, so reordering its fields would silently change
// what each row means. In the times, -1.0 means that the event did not happen.
struct RecordStatusCase {
    RecordStatusInputs in;
    const char* expected;
};

class RecordStatus : public testing::TestWithParam<RecordStatusCase> {};

TEST_P(RecordStatus, ReadsAsTheRecorderStands) {
    EXPECT_EQ(recordStatusText(GetParam().in), juce::String::fromUTF8(GetParam().expected));
}

// While recording, the last number plays no part in the text. Once stopped, a known end time
// (42.0, shown as 0:42) comes before the next take's number. The last case has the stop flag set
// but no end time, so it falls through to "Next: Take 4", while next take 1 reads "Ready to
// record".
INSTANTIATE_TEST_SUITE_P(
    States, RecordStatus,
    testing::Values(RecordStatusCase{{true, false, -1.0, false, -1.0, 3}, "Recording\xe2\x80\xa6"},
                    RecordStatusCase{{true, true, 12.0, false, -1.0, 3},
                                     "Recording\xe2\x80\xa6 \xc2\xb7 waiting for the DAW's audio"},
                    RecordStatusCase{{true, false, 65.0, false, -1.0, 3},
                                     "Recording\xe2\x80\xa6 \xc2\xb7 audio device changed at 1:05, still recording"},
                    RecordStatusCase{{false, false, -1.0, true, 42.0, 3},
                                     "Take ended at 0:42 when the DAW's audio stopped \xc2\xb7 drag it into your DAW"},
                    RecordStatusCase{{false, false, -1.0, false, -1.0, 1}, "Ready to record"},
                    RecordStatusCase{{false, false, -1.0, true, -1.0, 4}, "Next: Take 4"}));

TEST(RecordButtonTooltip, NamesTheNextTakeOnceThereAreTakes) {
    EXPECT_EQ(recordButtonTooltip(true, true, 2), "Stop");
    EXPECT_EQ(recordButtonTooltip(false, false, 1), "Record");
    EXPECT_EQ(recordButtonTooltip(false, true, 3),
              "Record a new take (Take 3). The takes you have stay in the list.");
}

// A captureRate of 0 stands for no running capture and a hostRate of 0.0 for a host that has not
// told its rate.
struct RateCase {
    bool nativeRate;
    std::uint32_t captureRate;
    double hostRate;
    double expected;
};

class NewTakeRate : public testing::TestWithParam<RateCase> {};

TEST_P(NewTakeRate, FollowsTheNativeSwitchTheHostAndThenTheDefault) {
    const RateCase& c = GetParam();
    EXPECT_EQ(newTakeSampleRate(c.nativeRate, c.captureRate, c.hostRate), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Choices, NewTakeRate,
                         testing::Values(RateCase{true, 96000, 44100.0, 96000.0},  // native, capture running
                                         RateCase{true, 0, 44100.0, 44100.0},      // native, no capture: the host
                                         RateCase{true, 0, 0.0, 48000.0},          // nothing known yet
                                         RateCase{false, 96000, 44100.0, 44100.0}, // off: always the host
                                         RateCase{false, 96000, 0.0, 48000.0}));

// Only the first line counts, even when it is empty: a leading line feed gives an empty result and
// not the version on the line after it. The carriage return of a Windows line end is trimmed along
// with blanks and tabs.
TEST(AvailableUpdate, IsTheFirstLineWithoutBlanks) {
    EXPECT_EQ(availableUpdateFromText(" \t1.4.2\r\nignored\n"), "1.4.2");
    EXPECT_EQ(availableUpdateFromText(""), "");
    EXPECT_EQ(availableUpdateFromText("\n1.4.2\n"), "");
}

// Width and height are raised separately, to at least 600 and 640. 610 x 500 therefore keeps its
// width and grows only in height.
TEST(PickerSize, GrowsEachSideToTheMinimumAndNeverShrinks) {
    EXPECT_EQ(pickerSizeFor(440, 468), juce::Rectangle<int>(0, 0, 600, 640));
    EXPECT_EQ(pickerSizeFor(620, 700), juce::Rectangle<int>(0, 0, 620, 700));
    EXPECT_EQ(pickerSizeFor(610, 500), juce::Rectangle<int>(0, 0, 610, 640));
}

} // namespace
