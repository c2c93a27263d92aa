/*
 * Turns raw bytes and millisecond times into the text that telemetry writes. The escaper walks its
 * input once and consults two helpers for bytes from 0x80 up: one reads the expected length from
 * the lead byte, the other checks that the bytes after it are there. The time functions stand
 * apart from it, and no state is kept between calls.
 */
#include "core/telemetry/TelemetryText.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quavermint::telemetry {

namespace {

// Continuation bytes a UTF-8 lead byte announces; -1 for a byte that cannot lead.
int continuationCount(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    return -1;
}

bool completeSequenceAt(const std::string& text, size_t at, int continuations) {
    // The sum is the index of the last byte needed: a three-byte sequence at index 5 needs index
    // 7, so at least 8 bytes of text. The negative count must be turned away first, as the cast
    // would make it a huge offset.
    if (continuations < 0 || at + static_cast<size_t>(continuations) >= text.size()) {
        return false;
    }
    for (int i = 1; i <= continuations; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string jsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case 0x08: out += "\\b"; continue;
        case 0x09: out += "\\t"; continue;
        case 0x0A: out += "\\n"; continue;
        case 0x0C: out += "\\f"; continue;
        case 0x0D: out += "\\r"; continue;
        case 0x22: out += "\\\""; continue;
        case 0x5C: out += "\\\\"; continue;
        default: break;
        }
        if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            const int continuations = continuationCount(byte);
            if (completeSequenceAt(text, i, continuations)) {
                out.append(text, i, static_cast<size_t>(continuations) + 1);
                // The loop's own ++i steps past the lead byte, so only the continuation bytes are
                // added here.
                i += static_cast<size_t>(continuations);
            } else {
                // Just this byte is replaced and the next one is examined afresh, so a quote after
                // a cut-off lead byte is still escaped.
                out += "\xEF\xBF\xBD";
            }
        }
    }
    return out;
}

std::string isoFromEpochMs(long long ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    // tm counts years from 1900 and months from 0, hence the additions. 1500 ms gives second 1 and
    // fraction 500: 1970-01-01T00:00:01.500Z.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

long long nowEpochMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace quavermint::telemetry
