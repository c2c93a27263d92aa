/*
 * Turns a numeric code into log text, testing its bytes from the highest down.
 */
#include "platform/hal/FourCharCode.h"

namespace quavermint::hal {

std::string fourCharCodeText(std::uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((code >> shift) & 0xFFu);
        if (c < 0x20 || c > 0x7E) {
            // Drops any partial text: code 0 gives "0".
            return std::to_string(code);
        }
        text += c;
    }
    return text;
}

} // namespace quavermint::hal
