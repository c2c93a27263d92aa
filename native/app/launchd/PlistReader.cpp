/*
 * Parses an XML property list into a tree of PlistValue by recursive descent. document() expects
 * one plist element holding one value; value() chooses a reader by tag name, and array() and
 * dict() call it again one level deeper. The methods share one cursor, pos_, which only moves
 * forward past what has been read. Errors leave through fail(), which throws, so a caller never
 * gets half a tree.
 */
#include "app/launchd/PlistReader.h"

#include <charconv>
#include <set>

namespace quavermint::launchd {

// Gives null both for a missing key and for a value that is not a dict. The pointer leads into
// this value's own dict, so it must not outlive it.
const PlistValue* PlistValue::find(std::string_view key) const {
    if (const PlistDict* dict = asDict()) {
        for (const PlistEntry& entry : *dict) {
            if (entry.key == key) {
                return &entry.value;
            }
        }
    }
    return nullptr;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Letters only: a digit, '-' or ':' ends the name, and openTag then rejects the tag.
bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The code must already be a valid one, which entity() checks. 0xE9 takes the second branch and
// gives C3 A9; 0x20AC takes the third and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One element's opening tag: its name, and whether it closed itself ("<true/>").
struct Tag {
    std::string name;
    bool selfClosing = false;
};

class Parser final {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    PlistValue document() {
        skipMisc();
        // Only the plist tag may carry attributes; on any other opening tag they are malformed.
        const Tag plist = openTag(true);
        if (plist.name != "plist" || plist.selfClosing) {
            fail("expected a plist element");
        }
        skipMisc();
        // The root counts as depth 1. An empty plist element fails here, because openTag refuses a
        // closing tag.
        PlistValue root = value(openTag(), 1);
        skipMisc();
        closeTag("plist");
        skipMisc();
        if (pos_ != text_.size()) {
            fail("text after the plist element");
        }
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw PlistError("plist: " + why + " at byte " + std::to_string(pos_));
    }

    // pos_ never exceeds the size, so substr cannot throw; at the end of the text the answer is
    // false.
    bool startsWith(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) {
            ++pos_;
        }
    }

    void skipPast(std::string_view end) {
        const std::size_t found = text_.find(end, pos_);
        if (found == std::string_view::npos) {
            fail("unterminated markup");
        }
        pos_ = found + end.size();
    }

    // White space, comments, the XML declaration and the DOCTYPE between elements.
    void skipMisc() {
        for (;;) {
            skipSpace();
            if (startsWith("<!--")) {
                skipPast("-->");
            } else if (startsWith("<?")) {
                skipPast("?>");
            } else if (startsWith("<!DOCTYPE")) {
                const std::size_t end = text_.find('>', pos_);
                // An internal subset can contain '>' itself, so the first '>' would not be the end
                // of the DOCTYPE.
                if (end == std::string_view::npos || text_.substr(pos_, end - pos_).find('[') != std::string_view::npos) {
                    fail("a DOCTYPE with an internal subset is not read");
                }
                pos_ = end + 1;
            } else {
                return;
            }
        }
    }

    Tag openTag(bool attributesAllowed = false) {
        // The cursor must already be on the '<'; callers skip white space and comments first.
        if (!startsWith("<") || startsWith("</")) {
            fail("expected an element");
        }
        ++pos_;
        Tag tag;
        while (pos_ < text_.size() && isNameChar(text_[pos_])) {
            tag.name += text_[pos_++];
        }
        if (tag.name.empty()) {
            fail("expected an element name");
        }
        if (attributesAllowed) {
            skipAttributes();
        }
        skipSpace();
        if (startsWith("/>")) {
            pos_ += 2;
            tag.selfClosing = true;
        } else if (startsWith(">")) {
            ++pos_;
        } else {
            fail("malformed <" + tag.name + "> tag");
        }
        return tag;
    }

    // Names and values are checked for form and then dropped. The jump to the matching quote lets
    // a value contain '>' or '/' without ending the tag.
    void skipAttributes() {
        for (;;) {
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] == '>' || text_[pos_] == '/') {
                return;
            }
            while (pos_ < text_.size() && text_[pos_] != '=' && !isSpace(text_[pos_]) && text_[pos_] != '>') {
                ++pos_;
            }
            skipSpace();
            if (!startsWith("=")) {
                fail("malformed attribute");
            }
            ++pos_;
            skipSpace();
            if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
                fail("unquoted attribute value");
            }
            const char quote = text_[pos_++];
            const std::size_t end = text_.find(quote, pos_);
            if (end == std::string_view::npos) {
                fail("unterminated attribute value");
            }
            pos_ = end + 1;
        }
    }

    void closeTag(std::string_view name) {
        const std::string expected = "</" + std::string(name);
        if (!startsWith(expected)) {
            fail("expected </" + std::string(name) + ">");
        }
        pos_ += expected.size();
        skipSpace();
        // The prefix test alone would accept "</strings>" for "string"; requiring '>' here rejects
        // it.
        if (!startsWith(">")) {
            fail("malformed </" + std::string(name) + "> tag");
        }
        ++pos_;
    }

    // Character data up to the next '<', with entities decoded.
    std::string text() {
        std::string out;
        // White space is kept as it stands. A comment or child element stops the loop at its '<',
        // and the closeTag that follows in textElement then fails.
        while (pos_ < text_.size() && text_[pos_] != '<') {
            if (text_[pos_] == '&') {
                entity(out);
            } else {
                out += text_[pos_++];
            }
        }
        return out;
    }

    void entity(std::string& out) {
        const std::size_t end = text_.find(';', pos_);
        // The longest code point, "&#x10FFFF;", has its ';' 9 bytes after the '&', so it fits. A
        // bare '&' fails instead of pairing with some distant ';'.
        if (end == std::string_view::npos || end - pos_ > 12) {
            fail("malformed entity");
        }
        const std::string_view name = text_.substr(pos_ + 1, end - pos_ - 1);
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [entityName, character] : kNamed) {
            if (name == entityName) {
                // The decoded character is not scanned again, so "&amp;lt;" yields the text
                // "&lt;".
                out += character;
                pos_ = end + 1;
                return;
            }
        }
        if (name.size() >= 2 && name[0] == '#') {
            // "&#xE9;" and "&#233;" both give 233. Only a lower-case x marks hexadecimal.
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // All digits must be consumed; zero, surrogates and codes above 0x10FFFF are refused
            // and fall through to the failure below.
            if (error == std::errc() && ptr == digits.data() + digits.size() && !digits.empty() && code != 0 &&
                code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                appendUtf8(out, code);
                pos_ = end + 1;
                return;
            }
        }
        fail("unknown entity &" + std::string(name) + ";");
    }

    std::string textElement(const Tag& tag) {
        // "<string/>" therefore reads the same as "<string></string>".
        if (tag.selfClosing) {
            return {};
        }
        std::string content = text();
        closeTag(tag.name);
        return content;
    }

    PlistValue value(const Tag& tag, int depth) {
        // Bounds the recursion through array() and dict(), so deeply nested input ends in an error
        // and not in an exhausted stack.
        if (depth > kPlistMaxDepth) {
            fail("nesting deeper than " + std::to_string(kPlistMaxDepth));
        }
        if (tag.name == "string") {
            return {textElement(tag)};
        }
        if (tag.name == "true" || tag.name == "false") {
            // "<true></true>" is accepted like "<true/>", with nothing but white space between the
            // tags.
            if (!tag.selfClosing) {
                skipSpace();
                closeTag(tag.name);
            }
            return {tag.name == "true"};
        }
        if (tag.name == "integer") {
            return {integer(textElement(tag))};
        }
        if (tag.name == "array") {
            return {array(tag, depth)};
        }
        if (tag.name == "dict") {
            return {dict(tag, depth)};
        }
        // Every other element ends up here, among them the format's real, date and data.
        fail("<" + tag.name + "> is not read here");
    }

    std::int64_t integer(const std::string& content) {
        std::string_view digits = content;
        while (!digits.empty() && isSpace(digits.front())) {
            digits.remove_prefix(1);
        }
        while (!digits.empty() && isSpace(digits.back())) {
            digits.remove_suffix(1);
        }
        // from_chars takes a leading '-' but not a '+', so the plus is removed by hand: " +42 "
        // gives 42.
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
        }
        std::int64_t number = 0;
        const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // "4x" stops before the end and a number beyond 64 bits sets an error, so both are
        // refused, as is an empty element.
        if (digits.empty() || error != std::errc() || ptr != digits.data() + digits.size()) {
            fail("not an integer: \"" + content + "\"");
        }
        return number;
    }

    PlistArray array(const Tag& tag, int depth) {
        PlistArray items;
        if (tag.selfClosing) {
            return items;
        }
        for (;;) {
            skipMisc();
            // Any closing tag ends the loop, and closeTag then insists that it is the array's own.
            // If the text runs out, openTag fails, so the loop cannot spin.
            if (startsWith("</")) {
                closeTag("array");
                return items;
            }
            items.push_back(value(openTag(), depth + 1));
        }
    }

    PlistDict dict(const Tag& tag, int depth) {
        PlistDict entries;
        // Entries stay in document order and find() returns the first match, so a repeated key
        // would hide its second value; this set turns it into an error.
        std::set<std::string, std::less<>> keys;
        if (tag.selfClosing) {
            return entries;
        }
        for (;;) {
            skipMisc();
            if (startsWith("</")) {
                closeTag("dict");
                return entries;
            }
            const Tag keyTag = openTag();
            if (keyTag.name != "key") {
                fail("expected <key> in a dict");
            }
            std::string key = textElement(keyTag);
            if (!keys.insert(key).second) {
                fail("duplicate key \"" + key + "\"");
            }
            skipMisc();
            // A key followed directly by "</dict>" has no value and fails in openTag.
            PlistValue item = value(openTag(), depth + 1);
            entries.push_back({std::move(key), std::move(item)});
        }
    }

    // Only a view: the caller's text must outlive the parser.
    std::string_view text_;
    // The next unread byte, at most text_.size().
    std::size_t pos_ = 0;
};

} // namespace

// Each call uses a fresh Parser, so no state passes from one document to the next. PlistError goes
// through to the caller.
PlistValue parsePlist(std::string_view text) { return Parser(text).document(); }

} // namespace quavermint::launchd
