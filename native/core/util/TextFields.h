#pragma once

#include <string>
#include <string_view>

namespace quavermint::util {

// Fields of our tab-separated files, read and written the same way by every process.

// `field` without spaces, tabs, carriage returns and line feeds at either end.
std::string_view trimField(std::string_view field);

// `field` with every tab, carriage return and line feed replaced by a blank, so a name saved in a
// tab-separated line can neither add a field nor start a new line.
std::string flattenField(std::string_view field);

// `text` with ASCII letters in lower case (other bytes unchanged).
std::string asciiLower(std::string_view text);

// True when `text` equals `other` with ASCII letter case ignored.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view other);

// True when `text` begins with `prefix`, ASCII letter case ignored.
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

} // namespace quavermint::util
