#pragma once

// Deeply nested XML for the checks of parsers that must not recurse without bound. Header-only.
#include <cstddef>
#include <string>

namespace quavermint::test {

// `levels` elements "a", each inside the one before, around `inner`.
inline std::string nestedElements(int levels, const std::string& inner = "") {
    std::string out;
    out.reserve(static_cast<std::size_t>(levels) * 7 + inner.size());
    for (int i = 0; i < levels; ++i) {
        out += "<a>";
    }
    out += inner;
    for (int i = 0; i < levels; ++i) {
        out += "</a>";
    }
    return out;
}

} // namespace quavermint::test
