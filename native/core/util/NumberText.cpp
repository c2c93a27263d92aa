/*
 * Reads numbers from the front of a text and writes them back without consulting the locale. Both
 * readers skip white space and take the sign themselves, then leave the digits to from_chars and
 * check the range of the result. Failure is reported by value: nullopt from the readers, an empty
 * string from the formatters.
 */
#include "core/util/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>

namespace quavermint::util {
namespace {

// isspace() of the "C" locale.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isCSpace(text[at])) {
        ++at;
    }
    return at;
}

} // namespace

std::optional<float> readFloatPrefix(std::string_view text) {
    std::size_t at = skipSpace(text, 0);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // from_chars takes no '+' and a second sign is no number at all.
    if (at >= text.size() || text[at] == '+' || text[at] == '-') {
        return std::nullopt;
    }
    // Read as double first so tiny values round to zero the way strtof does instead of failing.
    double value = 0.0;
    const char* first = text.data() + at;
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
    // from_chars also accepts "inf" and "nan", so success alone does not prove a finite number.
    if (ec != std::errc{} || ptr == first || !std::isfinite(value)) {
        return std::nullopt;
    }
    // Checked before the cast, since converting a double beyond float's range is undefined: "1e39"
    // gives nullopt.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::nullopt;
    }
    const float result = static_cast<float>(value);
    return negative ? -result : result;
}

template <typename T>
std::optional<T> readIntegerPrefix(std::string_view text, std::size_t* end) {
    std::size_t at = skipSpace(text, 0);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Any minus sign is refused for unsigned types, even in "-0".
    if (negative && std::is_unsigned_v<T>) {
        return std::nullopt;
    }
    // Requiring a digit here also turns away a second sign, as in "+-5", which from_chars would
    // otherwise accept for a signed type.
    if (at >= text.size() || text[at] < '0' || text[at] > '9') {
        return std::nullopt;
    }
    // Parse the magnitude unsigned so the most negative value still fits before it is negated.
    using Magnitude = std::make_unsigned_t<T>;
    Magnitude magnitude = 0;
    const char* first = text.data() + at;
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), magnitude);
    if (ec != std::errc{}) {
        return std::nullopt;
    }
    T value = 0;
    if constexpr (std::is_signed_v<T>) {
        // For int32 the limit is 2147483647, or 2147483648 after a minus sign. "-2147483648"
        // passes, and the unsigned subtraction below wraps to the bit pattern of the lowest value
        // without signed overflow.
        const Magnitude limit = static_cast<Magnitude>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
        if (magnitude > limit) {
            return std::nullopt;
        }
        value = negative ? static_cast<T>(Magnitude{0} - magnitude) : static_cast<T>(magnitude);
    } else {
        value = magnitude;
    }
    // Written only on success, and counted from the start of the text, space and sign included: "
    // -12x" gives 4.
    if (end) {
        *end = static_cast<std::size_t>(ptr - text.data());
    }
    return value;
}

template std::optional<std::int32_t> readIntegerPrefix<std::int32_t>(std::string_view, std::size_t*);
template std::optional<std::int64_t> readIntegerPrefix<std::int64_t>(std::string_view, std::size_t*);
template std::optional<std::uint32_t> readIntegerPrefix<std::uint32_t>(std::string_view, std::size_t*);

std::string formatFixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with sign and point 201 decimals
    // still fit; a longer result yields an empty string.
    char buffer[512];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return ec == std::errc{} ? std::string(buffer, ptr) : std::string();
}

std::string formatGeneral(double value, int significant) {
    char buffer[64];
    const auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significant);
    return ec == std::errc{} ? std::string(buffer, ptr) : std::string();
}

} // namespace quavermint::util
