/*
 * Encodes file paths as the URL list a drag offers, working byte by byte, so one UTF-8 character
 * can become several escapes.
 */
#include "app/vst/editor/TakeFileUriList.h"

namespace quavermint {
namespace {

bool isKeptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

} // namespace

std::string fileUrlOf(const std::string& absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char byte : absolutePath) {
        // char may be signed, and a byte from 0x80 up would then give a negative table index. The
        // byte 0xC3 splits into 12 and 3 and is written %C3.
        const auto c = static_cast<unsigned char>(byte);
        if (isKeptAsIs(c)) {
            url += byte;
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0f];
        }
    }
    return url;
}

std::string uriListOf(const std::vector<std::string>& absolutePaths) {
    std::string list;
    for (const std::string& path : absolutePaths) {
        list += fileUrlOf(path) + "\r\n";
    }
    return list;
}

} // namespace quavermint
