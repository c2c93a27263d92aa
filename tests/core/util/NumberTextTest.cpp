/*
 * Checks reading numbers from the start of a text and writing them, with results that do not
 * depend on the locale. The readers give nullopt where no usable number begins or where it is too
 * large for the type. The last test repeats a few cases under a comma-decimal locale.
 */
#include "core/util/NumberText.h"

#include "support/CaseName.h"
#include "support/ScopedCommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quavermint::util {
namespace {

// An empty value means that no number was read, which differs from zero: "0,5" gives 0 and "loud"
// gives nothing.
struct FloatCase {
    const char* why;
    const char* text;
    std::optional<float> value;
};

class FloatPrefix : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatPrefix, ReadsTheLongestNumberAtTheStart) {
    const FloatCase& c = GetParam();
    // Exact comparison works because the values in the table, such as 0.25 and 12.5, have exact
    // binary forms.
    EXPECT_EQ(readFloatPrefix(c.text), c.value) << c.why;
}

// The two ends of the range differ: 1e39 is above the largest float, about 3.4e38, and is refused,
// while 1e-60 is too small for a float and becomes 0.
INSTANTIATE_TEST_SUITE_P(Table, FloatPrefix, testing::Values(
    FloatCase{"plain", "0.25", 0.25f},
    FloatCase{"trailing text", "12.5ms", 12.5f},
    FloatCase{"leading blanks", "  \t0.5", 0.5f},
    FloatCase{"plus sign", "+0.5", 0.5f},
    FloatCase{"minus sign", "-3", -3.0f},
    FloatCase{"exponent", "5e-1", 0.5f},
    FloatCase{"dangling exponent", "1e", 1.0f},
    FloatCase{"leading dot", ".5", 0.5f},
    FloatCase{"comma is not a decimal point", "0,5", 0.0f},
    FloatCase{"two signs", "+-1", std::nullopt},
    FloatCase{"no number", "loud", std::nullopt},
    FloatCase{"empty", "", std::nullopt},
    FloatCase{"NaN is no usable number", "nan", std::nullopt},
    FloatCase{"infinity is no usable number", "inf", std::nullopt},
    FloatCase{"beyond float", "1e39", std::nullopt},
    FloatCase{"tiny rounds to zero", "1e-60", 0.0f}),
    test::caseName<FloatCase>);

TEST(IntegerPrefix, ReadsDigitsAndReportsWhereTheyEnd) {
    std::size_t end = 0;
    EXPECT_EQ(readIntegerPrefix<std::int64_t>("  -42 rest", &end), -42);
    // Counted from the start of the text: two blanks, the sign and two digits make 5.
    EXPECT_EQ(end, 5u);
    EXPECT_EQ(readIntegerPrefix<std::int64_t>("-9223372036854775808"), INT64_MIN);
    // One above INT64_MAX, refused rather than clamped; with a minus the same digits just fit.
    EXPECT_EQ(readIntegerPrefix<std::int64_t>("9223372036854775808"), std::nullopt);
    EXPECT_EQ(readIntegerPrefix<std::int32_t>("2147483648"), std::nullopt);
    EXPECT_EQ(readIntegerPrefix<std::uint32_t>("4294967295x"), 4294967295u);
    // Refused rather than wrapped round to 4294967295.
    EXPECT_EQ(readIntegerPrefix<std::uint32_t>("-1"), std::nullopt);
    EXPECT_EQ(readIntegerPrefix<std::uint32_t>("+7"), 7u);
    EXPECT_EQ(readIntegerPrefix<std::uint32_t>("x7"), std::nullopt);
}

TEST(NumberFormat, MatchesPrintfOfTheCLocale) {
    EXPECT_EQ(formatFixed(0.5, 4), "0.5000");
    EXPECT_EQ(formatFixed(0.0, 4), "0.0000");
    EXPECT_EQ(formatFixed(static_cast<double>(0.1f), 4), "0.1000");
    EXPECT_EQ(formatGeneral(12.5), "12.5");
    EXPECT_EQ(formatGeneral(-3), "-3");
    // Six significant digits as with %g, so the seventh digit is rounded away.
    EXPECT_EQ(formatGeneral(1234567), "1.23457e+06");
    EXPECT_EQ(formatGeneral(0.0001), "0.0001");
}

TEST(NumberText, CommaDecimalLocaleChangesNothing) {
    test::ScopedCommaLocale comma;
    if (comma.cLocaleName().empty()) {
        std::cerr << "note: no comma-decimal C locale installed; only the C++ global locale uses a comma\n";
    }
    EXPECT_EQ(readFloatPrefix("0.5000"), 0.5f);
    EXPECT_EQ(readFloatPrefix("0,5"), 0.0f);
    EXPECT_EQ(formatFixed(0.5, 4), "0.5000");
    EXPECT_EQ(formatGeneral(12.5), "12.5");
}

} // namespace
} // namespace quavermint::util
