/*
 * Checks the small text helpers of telemetry: escaping a string for use inside JSON, printing
 * epoch milliseconds as UTC text, and reading the current time.
 */
#include "core/telemetry/TelemetryText.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace quavermint::telemetry {
namespace {

struct EscapeCase {
    const char* why;
    std::string input;
    std::string expected;
};

class JsonEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, WritesValidJsonStringContent) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(jsonEscape(c.input), c.expected) << c.why;
}

// EF BF BD is U+FFFD, the replacement character, written for each byte that cannot be read as
// UTF-8. E2 82 lacks its third byte: the lead is replaced, then 82 is read anew as a lone
// continuation byte, giving two replacements. The NUL case passes its length, because a plain
// literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(Cases, JsonEscape, testing::Values(
    EscapeCase{"plain text is copied", "funnel.first_launch", "funnel.first_launch"},
    EscapeCase{"quote and newline", "a\"b\nc", "a\\\"b\\nc"},
    EscapeCase{"backslash doubles", "C:\\x", "C:\\\\x"},
    EscapeCase{"the short escapes", "\b\t\f\r", "\\b\\t\\f\\r"},
    EscapeCase{"byte 0x01", "\x01", "\\u0001"},
    EscapeCase{"byte 0x1f in lower-case hex", "\x1f", "\\u001f"},
    EscapeCase{"NUL inside", std::string("a\0b", 3), "a\\u0000b"},
    EscapeCase{"DEL 0x7f is copied", "\x7f", "\x7f"},
    EscapeCase{"invalid byte 0xFF", "\xff", "\xEF\xBF\xBD"},
    EscapeCase{"lone continuation byte", "\x80z", "\xEF\xBF\xBDz"},
    EscapeCase{"two-byte sequence", "caf\xC3\xA9", "caf\xC3\xA9"},
    EscapeCase{"three-byte sequence", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    EscapeCase{"four-byte sequence", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
    EscapeCase{"truncated at the end: only the lead is replaced", "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    EscapeCase{"bad continuation: lead replaced, next byte read anew", "\xC3(", "\xEF\xBF\xBD("},
    EscapeCase{"lead 0xF8 cannot start a sequence", "\xF8\x88\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    EscapeCase{"overlong form passes as complete", "\xC0\xAF", "\xC0\xAF"},
    EscapeCase{"surrogate passes as complete", "\xED\xA0\x80", "\xED\xA0\x80"},
    EscapeCase{"empty", "", ""}), test::caseName<EscapeCase>);

TEST(IsoFromEpochMs, PrintsUtcWithMilliseconds) {
    EXPECT_EQ(isoFromEpochMs(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoFromEpochMs(1500), "1970-01-01T00:00:01.500Z");
    // The last millisecond of a leap day: a wrong leap rule or rounding up would print another
    // date.
    EXPECT_EQ(isoFromEpochMs(1709251199999), "2024-02-29T23:59:59.999Z");
}

TEST(NowEpochMs, IsTheWallClock) {
    // The bound lies in November 2023. A clock that returned seconds would give about 1.7 * 10^9
    // and fail.
    EXPECT_GT(nowEpochMs(), 1700000000000LL);
}

} // namespace
} // namespace quavermint::telemetry
