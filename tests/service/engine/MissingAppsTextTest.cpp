/*
 * Compares the whole text word for word: the recorded count is chosen minus missing, so one
 * missing PID of 3 gives "2 of 3", and several PIDs are comma-separated.
 */
#include "service/engine/MissingAppsText.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

TEST(MissingAppsText, NamesTheMissingPidsAndHowManyAreRecorded)
{
    EXPECT_EQ(missingAppsText({4321}, 3),
              "Recording 2 of 3 chosen app(s) - 1 could not be tapped and will be MISSING from this recording "
              "(PID 4321)");
    EXPECT_EQ(missingAppsText({11, 22}, 2),
              "Recording 0 of 2 chosen app(s) - 2 could not be tapped and will be MISSING from this recording "
              "(PID 11, 22)");
}

} // namespace
} // namespace quavermint
