#include "core/util/XmlNesting.h"

#include <algorithm>

namespace quavermint::util {
namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : text(text) {}

    bool atEnd() const { return at >= text.size(); }
    char peek(std::size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
    bool startsWith(std::string_view prefix) const { return text.substr(at).starts_with(prefix); }
    void advance(std::size_t count = 1) { at = std::min(text.size(), at + count); }
    // Moves past the next `marker`; false when there is none.
    bool skipPast(std::string_view marker) {
        const std::size_t found = text.find(marker, at);
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + marker.size();
        return true;
    }

private:
    std::string_view text;
    std::size_t at = 0;
};

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The ASCII characters JUCE's parser takes into tag and attribute names.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

void skipSpace(Cursor& in) {
    while (isSpace(in.peek())) {
        in.advance();
    }
}

bool skipName(Cursor& in) {
    if (!isNameChar(in.peek())) {
        return false;
    }
    while (isNameChar(in.peek())) {
        in.advance();
    }
    return true;
}

// Well-formed UTF-8 throughout, without overlong forms or surrogates. JUCE's decoder turns a stray
// continuation byte or an overlong form into ASCII, a '<' or '>' among them, where a byte-wise scan
// would see none; in well-formed UTF-8 every ASCII character is the byte it looks like.
bool isStrictUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool isDigit(char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// One character of text or of an attribute's value; a reference must be one the parser reads
// without a DTD.
bool skipCharacter(Cursor& in) {
    if (in.peek() != '&') {
        in.advance();
        return true;
    }
    for (const std::string_view named : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
        if (in.startsWith(named)) {
            in.advance(named.size());
            return true;
        }
    }
    if (in.peek(1) != '#') {
        return false; // a named entity needs a DTD, which this check never follows
    }
    const bool hex = in.peek(2) == 'x' || in.peek(2) == 'X';
    const std::size_t first = hex ? 3 : 2;
    std::size_t digits = 0;
    while (isDigit(in.peek(first + digits), hex)) {
        ++digits;
    }
    if (digits == 0 || digits > 8 || in.peek(first + digits) != ';') {
        return false;
    }
    in.advance(first + digits + 1);
    return true;
}

bool skipQuotedValue(Cursor& in) {
    const char quote = in.peek();
    if (quote != '"' && quote != '\'') {
        return false;
    }
    in.advance();
    while (in.peek() != quote) {
        if (in.atEnd() || !skipCharacter(in)) {
            return false;
        }
    }
    in.advance();
    return true;
}

enum class TagEnd { open, selfClosed, bad };

// The rest of a start tag after its name: attributes, then ">" or "/>".
TagEnd readTagRest(Cursor& in) {
    for (;;) {
        skipSpace(in);
        if (in.startsWith("/>")) {
            in.advance(2);
            return TagEnd::selfClosed;
        }
        if (in.peek() == '>') {
            in.advance();
            return TagEnd::open;
        }
        if (!skipName(in)) {
            return TagEnd::bad;
        }
        skipSpace(in);
        if (in.peek() != '=') {
            return TagEnd::bad;
        }
        in.advance();
        skipSpace(in);
        if (!skipQuotedValue(in)) {
            return TagEnd::bad;
        }
    }
}

} // namespace

std::optional<std::size_t> plainXmlDepth(std::string_view text, std::size_t limit) {
    text = text.substr(0, text.find('\0')); // the parser stops at the first zero byte
    if (!isStrictUtf8(text)) {
        return std::nullopt;
    }
    Cursor in(text);
    std::size_t depth = 0;
    std::size_t deepest = 0;
    while (!in.atEnd()) {
        if (in.peek() != '<') {
            if (!skipCharacter(in)) {
                return std::nullopt;
            }
            continue;
        }
        if (in.startsWith("<!--")) {
            in.advance(4);
            if (!in.skipPast("-->")) {
                return std::nullopt;
            }
        } else if (in.startsWith("<![CDATA[")) {
            if (!in.skipPast("]]>")) {
                return std::nullopt;
            }
        } else if (in.startsWith("<?")) {
            // Only before the first element (the "<?xml ...?>" line): inside one, an instruction
            // followed by text sends JUCE's parser round in circles for ever.
            in.advance(2);
            if (depth > 0 || !in.skipPast("?>")) {
                return std::nullopt;
            }
        } else if (in.startsWith("<!")) {
            return std::nullopt; // a DOCTYPE, or something stranger
        } else if (in.startsWith("</")) {
            if (depth == 0 || !in.skipPast(">")) {
                return std::nullopt;
            }
            --depth;
        } else {
            in.advance();
            skipSpace(in); // the parser allows a gap between "<" and the name
            if (!skipName(in)) {
                return std::nullopt;
            }
            if (++depth > limit) {
                return std::nullopt;
            }
            deepest = std::max(deepest, depth);
            const TagEnd end = readTagRest(in);
            if (end == TagEnd::bad) {
                return std::nullopt;
            }
            if (end == TagEnd::selfClosed) {
                --depth;
            }
        }
    }
    return deepest;
}

} // namespace quavermint::util
