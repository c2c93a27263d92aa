/*
 * Checks the exit code and message that judgeRecordTest() derives from an optional start failure
 * and the result of a take. The rows cover a whole take, a shortened one, a missing one and a
 * failed start, and one test body compares them all.
 */
#include "app/tray/shell/RecordTestVerdict.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

struct VerdictCase {
    const char* why;
    // Empty when the start did not fail, in which case the take alone decides.
    std::optional<std::string> startFailure;
    TakeResult take;
    int exitCode;
    std::string message;
};

class RecordTestVerdictTable : public testing::TestWithParam<VerdictCase> {};

TEST_P(RecordTestVerdictTable, PassesOnlyATakeWrittenWhole)
{
    const VerdictCase& c = GetParam();
    const RecordTestVerdict verdict = judgeRecordTest(c.startFailure, c.take);
    // The reason is printed with a failure, since the generated test names carry only the row's
    // index.
    EXPECT_EQ(verdict.exitCode, c.exitCode) << c.why;
    EXPECT_EQ(verdict.message, c.message) << c.why;
}

const juce::File kTake("/srv/takes/recording_2025-01-01_12-00-00.wav");

// Only a whole take gives 0 and an empty message. A shortened one gives 1 but still names the
// file, as part of the recording is there. A start failure outranks even a written take, and a
// default TakeResult gives the plain message without a colon and reason.
INSTANTIATE_TEST_SUITE_P(Runs, RecordTestVerdictTable, testing::Values(
    VerdictCase{"a take written whole", std::nullopt, {TakeResult::Ending::written, kTake, {}}, 0, ""},
    VerdictCase{"a full disk cut the take short", std::nullopt,
                {TakeResult::Ending::cutShort, kTake, "writing the take failed: No space left on device"}, 1,
                "Quavermint --record-test: the take was cut short (writing the take failed: No space left on "
                "device); what was recorded until then is in /srv/takes/recording_2025-01-01_12-00-00.wav"},
    VerdictCase{"the take's file could not be created", std::nullopt,
                {TakeResult::Ending::notWritten, {}, "could not create /srv/x.wav: Permission denied"}, 1,
                "Quavermint --record-test: no take was recorded: could not create /srv/x.wav: Permission denied"},
    VerdictCase{"no folder for the take", std::string("cannot create recording folder /srv: read-only"),
                {}, 1, "Quavermint --record-test: no take was recorded: cannot create recording folder /srv: read-only"},
    VerdictCase{"a start failure wins over an earlier take's result", std::string("no recorder"),
                {TakeResult::Ending::written, kTake, {}}, 1, "Quavermint --record-test: no take was recorded: no recorder"},
    VerdictCase{"the recorder never ended a take", std::nullopt, {}, 1,
                "Quavermint --record-test: no take was recorded"}));

} // namespace
} // namespace quavermint
