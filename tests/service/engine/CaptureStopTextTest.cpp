/*
 * Checks the texts shown when a recording stops, by error code and by the number of chosen
 * applications that went away. Only the opening words are compared, so the rest of a sentence can
 * change without touching these tests.
 */
#include "service/engine/CaptureStopText.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

struct StopTextCase {
    const char* why;
    std::uint32_t code;
    bool handled;
    const char* startsWith;
};

class CaptureStopText : public testing::TestWithParam<StopTextCase> {};

TEST_P(CaptureStopText, NamesTheReason)
{
    const StopTextCase& c = GetParam();
    const std::string text = captureStopTextForErrorCode(c.code);
    EXPECT_EQ(isHandledCaptureStopCode(c.code), c.handled) << c.why;
    // Searching backwards from position 0 can match only at the very start, so 0 means the text
    // begins with the expected words.
    EXPECT_EQ(text.rfind(c.startsWith, 0), 0u) << c.why << ": " << text;
    // The size is in bytes, not characters, so 191 bytes is the longest text accepted.
    EXPECT_LT(text.size(), 192u) << "fits the stop notice";
}

// Codes 7 and 515 are not handled but still get a general text; 515 pins the upper end of the
// handled range 512 to 514.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureStopText,
    testing::Values(
        StopTextCase{"output device changed", 512, true, "Recording stopped: your audio output device changed"},
        StopTextCase{"app stopped playing", 513, true, "Recording stopped: the app you were recording is no longer"},
        StopTextCase{"microphone unplugged", 514, true, "Recording stopped: the microphone was disconnected."},
        StopTextCase{"any other code", 7, false, "Recording stopped because of an audio system error."},
        StopTextCase{"neighbour of the handled codes", 515, false, "Recording stopped because of an audio system"}),
    test::caseName<StopTextCase>);

TEST(ChosenAppsGoneText, SaysTheAppOrAllOfTheAppsByCount)
{
    EXPECT_EQ(chosenAppsGoneText(1).rfind("Recording stopped because the app you were recording has closed.", 0), 0u);
    EXPECT_EQ(chosenAppsGoneText(3).rfind("Recording stopped because all of the apps you were recording", 0), 0u);
}

} // namespace
} // namespace quavermint
