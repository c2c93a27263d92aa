/*
 * Checks that a status formats as the plain number behind it, and that a four-character code
 * prints as text while other numbers print in decimal.
 */
#include "platform/hal/Status.h"

#include <gtest/gtest.h>

namespace quavermint::hal {
namespace {

TEST(Status, LogsAsTheNumberTheServerGave)
{
    EXPECT_EQ(fmt::format("status={}", Status::ok), "status=0");
    EXPECT_EQ(fmt::format("0x{:x}", Status::timedOut), "0x10004003");
    EXPECT_EQ(fmt::format("{}", Status::unknownProperty), std::to_string(fourCharCode("who?")));
    EXPECT_EQ(fourCharCodeText(static_cast<std::uint32_t>(code(Status::unknownProperty))), "who?");
    EXPECT_STREQ(statusName(Status::badObject), "badObject");
    EXPECT_STREQ(statusName(static_cast<Status>(12345)), "status (not one of ours)");
}

TEST(FourCharCode, PrintsCodesAsTextAndOtherNumbersInDecimal)
{
    EXPECT_EQ(fourCharCodeText(fourCharCode("dev#")), "dev#");
    EXPECT_EQ(fourCharCodeText(0), "0");
    // The bytes 0x10, 0x00 and 0x03 are not printable, so the value comes out in decimal.
    EXPECT_EQ(fourCharCodeText(0x10004003), "268451843");
}

} // namespace
} // namespace quavermint::hal
