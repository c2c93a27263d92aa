#pragma once

#include <cstdint>
#include <string>

namespace quavermint::hal {

// Selectors, classes, transport types and most status codes are four-character codes, so that a
// number in a log line can be read back ("dev#" rather than 1684370979).
constexpr std::uint32_t fourCharCode(const char (&text)[5]) noexcept
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8)
        | static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// "dev#" for a printable code, else the number in decimal.
std::string fourCharCodeText(std::uint32_t code);

} // namespace quavermint::hal
