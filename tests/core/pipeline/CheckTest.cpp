/*
 * Checks two guards that turn a failed call into a DeviceError: checkOSStatus on a status other
 * than zero, checkCondition on false. Both write an error line to the log as well, and neither
 * logs nor throws when all is well.
 */
#include "core/pipeline/Check.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace quavermint {
namespace {

TEST(CheckOSStatus, ZeroDoesNothing)
{
    test::LogLineCapture log;
    EXPECT_NO_THROW(checkOSStatus(0, "x"));
    EXPECT_TRUE(log.lines().empty());
}

TEST(CheckOSStatus, NonZeroLogsAndThrowsDeviceErrorWithTheStatus)
{
    test::LogLineCapture log;
    try {
        checkOSStatus(-50, "x");
        FAIL() << "no exception";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "x");
        EXPECT_EQ(e.code, -50);
    }
    // The status is added in the log line only; what() stays the bare text.
    EXPECT_EQ(log.count("x: status -50", spdlog::level::err), 1);
}

TEST(CheckCondition, TrueDoesNothingFalseThrowsWithCodeZero)
{
    test::LogLineCapture log;
    EXPECT_NO_THROW(checkCondition(true, "fine"));
    try {
        checkCondition(false, "Failed to create audio converter");
        FAIL() << "no exception";
    } catch (const QuavermintError& e) { // caught as the family's base
        const auto* device = dynamic_cast<const DeviceError*>(&e);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->code, 0);
        EXPECT_STREQ(e.what(), "Failed to create audio converter");
    }
    // One line for both calls together, so the true case logged nothing.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "Failed to create audio converter");
}

} // namespace
} // namespace quavermint
