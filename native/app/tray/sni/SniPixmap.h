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

    bool operator==(const Pixmap&) const = default;
};

inline constexpr int kOfferedSizes[] = {22, 24, 32};

// `image` scaled to side x side, unpremultiplied, in the bytes a host expects.
Pixmap pixmapOf(const juce::Image& image, int side);
// One pixmap per offered size.
std::vector<Pixmap> pixmapsOf(const juce::Image& image);

// `image` at side x side with a thin dark rim around everything it draws. A host draws an item's
// pixmaps as they are, on a light panel as on a dark one: the light glyph alone vanishes on a light
// panel, while the rim outlines it there and melts into a dark one.
juce::Image withRim(const juce::Image& image, int side);
// What the item serves: one rimmed pixmap per offered size.
std::vector<Pixmap> panelPixmapsOf(const juce::Image& image);

} // namespace quavermint::sni
