#pragma once

// Numbers in our shared text files are written and read the same way in every process, whatever
// locale the host application set: a comma-decimal locale must never turn "0.5000" into a silent
// gain. Everything here uses std::from_chars/std::to_chars, which never look at the locale.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quavermint::util {

// The finite number at the start of `text`, read like strtof in the "C" locale: leading white
// space and one sign are allowed, the longest valid prefix is taken and trailing text is ignored.
// nullopt when the text does not begin with a number, or the number is not finite in a float.
std::optional<float> readFloatPrefix(std::string_view text);

// The decimal integer at the start of `text` after leading white space and one optional sign
// ('-' only for signed types). `end`, when given, receives the offset just past the digits.
// nullopt when there are no digits or the value does not fit T.
template <typename T>
std::optional<T> readIntegerPrefix(std::string_view text, std::size_t* end = nullptr);

extern template std::optional<std::int32_t> readIntegerPrefix<std::int32_t>(std::string_view, std::size_t*);
extern template std::optional<std::int64_t> readIntegerPrefix<std::int64_t>(std::string_view, std::size_t*);
extern template std::optional<std::uint32_t> readIntegerPrefix<std::uint32_t>(std::string_view, std::size_t*);

// printf("%.<decimals>f", value) in the "C" locale.
std::string formatFixed(double value, int decimals);

// An ostream's default notation in the "C" locale (printf "%g": up to `significant` significant
// digits, no trailing zeros): 12.5 -> "12.5", -3 -> "-3".
std::string formatGeneral(double value, int significant = 6);

} // namespace quavermint::util
