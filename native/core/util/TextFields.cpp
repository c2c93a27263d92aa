/*
 * Works byte by byte without consulting the locale, so the same text gives the same result in
 * every process. Bytes of multi-byte UTF-8 characters lie outside the ranges tested here and pass
 * through unchanged.
 */
#include "core/util/TextFields.h"

namespace quavermint::util {
namespace {

bool isFieldSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// The result points into the caller's text and must not outlive it; a field of blanks alone
// becomes empty.
std::string_view trimField(std::string_view field) {
    while (!field.empty() && isFieldSpace(field.front())) {
        field.remove_prefix(1);
    }
    while (!field.empty() && isFieldSpace(field.back())) {
        field.remove_suffix(1);
    }
    return field;
}

// Replaces one for one, so the length stays: "a\r\nb" gets two blanks.
std::string flattenField(std::string_view field) {
    std::string flat(field);
    for (char& c : flat) {
        if (c == '\t' || c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return flat;
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = lowerAscii(c);
    }
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view other) {
    // At equal length, a matching prefix is the whole text.
    return text.size() == other.size() && startsWithIgnoringAsciiCase(text, other);
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    // Keeps text[i] below within range.
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAscii(text[i]) != lowerAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}

} // namespace quavermint::util
