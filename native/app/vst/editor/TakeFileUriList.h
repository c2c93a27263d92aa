#pragma once

// The "text/uri-list" a file drag offers on Linux (XDND): one file URL per line, each line ended
// by CR LF. Drop targets decode the path, so every byte outside the unreserved characters and "/"
// is percent-encoded: a take named "Take 1 – Grüße.wav" arrives under its own name.

#include <string>
#include <vector>

namespace quavermint {

// "file://" followed by the absolute path, each byte other than A-Z a-z 0-9 - . _ ~ / written as
// %XX (upper-case hexadecimal, UTF-8 bytes).
std::string fileUrlOf(const std::string& absolutePath);

// The uri-list of the files: their URLs, each followed by "\r\n".
std::string uriListOf(const std::vector<std::string>& absolutePaths);

} // namespace quavermint
