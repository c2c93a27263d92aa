#pragma once

// The icon as a StatusNotifierItem host takes it: pixmaps of width x height pixels, each pixel
// four bytes A, R, G, B (ARGB32 in network byte order), one per offered size.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace quavermint::sni {

struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb; // width * height * 4 bytes
};

inline constexpr int kOfferedSizes[] = {22, 24, 32};

// `image` scaled to side x side, unpremultiplied, in the bytes a host expects.
Pixmap pixmapOf(const juce::Image& image, int side);
// One pixmap per offered size.
std::vector<Pixmap> pixmapsOf(const juce::Image& image);

} // namespace quavermint::sni
