#pragma once

// The menu-bar icon's glyph and its faces, drawn at run time (no image files): a ring around three
// slanted bars. Plain drawing on juce::Image, shared by every tray the icon appears in. Any thread
// (images are not shared while being drawn).

#include <juce_graphics/juce_graphics.h>

namespace quavermint::trayicon {

inline constexpr int kImageSize = 44;             // every face is 44 x 44 ARGB
inline constexpr juce::uint32 kDotGlyph = 0xffd0d0d0; // the glyph under a dot or a badge
inline constexpr juce::uint32 kAttentionAmber = 0xffe8a33d;
inline constexpr float kTemplateRingAlpha = 0.55f;
inline constexpr float kIndicatorRingAlpha = 0.65f;

// The idle glyph's colour: dark on light trays, light on dark ones.
enum class GlyphTone { dark, light };

// The tone that stands out on `background`: the average colour of what is behind the icon decides
// (a light glyph below half of the full relative luminance).
GlyphTone toneOn(const juce::Image& background);

// Draws the glyph into `image` (any size; the unit is width / 22): the ring as an ellipse outline at
// 1.5 units in from every edge, 1.2 units thick, then three bars 2.5 units wide with rounded ends,
// centred on the middle height at -4.5, 0 and +4.5 units from the centre, 6, 11 and 8.5 units tall,
// each sheared by -0.18 along x about the image's middle height.
void drawIcon(juce::Image& image, juce::Colour bars, juce::Colour ring);

// The idle face: the glyph in black (dark tone) or near-white (light tone), its ring at 0.55 alpha.
juce::Image makeNormalImage(GlyphTone tone);
// The recording face. Style 1 (dot): a grey glyph with a filled dot in `indicator` at the top
// right. Anything else (full icon): the glyph in `indicator`, its ring at 0.65 alpha.
juce::Image makeCapturingImage(int style, juce::Colour indicator);
// The source-unavailable face: a grey glyph with an amber dot at the top right.
juce::Image makeAttentionImage();

} // namespace quavermint::trayicon
