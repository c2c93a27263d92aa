/*
 * Draws the icon's faces from one shared glyph, measured in units of a 22nd of the image's width
 * so that it scales with the image. Each make function starts from a blank image and picks the
 * colours for drawIcon; the dot style and the attention face then get a corner dot on top. toneOn
 * goes the other way, from the pixels behind the icon to the tone that makeNormalImage takes.
 */
#include "app/tray/icon/TrayIconArt.h"

#include <algorithm>
#include <array>

namespace quavermint::trayicon {

namespace {

// Negative, so that the bars lean right at the top, as y grows downwards.
constexpr float kShear = -0.18f;
constexpr juce::uint32 kLightGlyph = 0xfff2f2f2;

struct Bar {
    float centreOffset; // units from the middle
    float height;       // units
};
constexpr std::array<Bar, 3> kBars{{{-4.5f, 6.0f}, {0.0f, 11.0f}, {4.5f, 8.5f}}};

juce::Image blankImage()
{
    // The last argument clears the pixels to transparent, so whatever is not drawn lets the
    // background through.
    return juce::Image(juce::Image::ARGB, kImageSize, kImageSize, true);
}

// The dot of the dot style and of the attention face: at (0.64 w, 0), 0.36 w across
// (28.16 and 15.84 on the 44-pixel image).
void drawCornerDot(juce::Image& image, juce::Colour colour)
{
    juce::Graphics g(image);
    const float w = static_cast<float>(image.getWidth());
    g.setColour(colour);
    g.fillEllipse(0.64f * w, 0.0f, 0.36f * w, 0.36f * w);
}

} // namespace

void drawIcon(juce::Image& image, juce::Colour bars, juce::Colour ring)
{
    juce::Graphics g(image);
    const float w = static_cast<float>(image.getWidth());
    const float h = static_cast<float>(image.getHeight());
    const float u = w / 22.0f;

    g.setColour(ring);
    // The inset runs to the middle of the stroke: on 44 pixels a unit is 2, the line's centre lies
    // 3 pixels in, and its 2.4 pixels of thickness leave 1.8 free at the edge.
    g.drawEllipse(1.5f * u, 1.5f * u, w - 3.0f * u, h - 3.0f * u, 1.2f * u);

    // The shear alone would move everything left by 0.18 of its y; the translation puts the row at
    // y = w / 2 back in place. On 44 pixels the middle bar's top, at y = 11, moves 1.98 right and
    // its bottom, at y = 33, 1.98 left.
    const auto slant = juce::AffineTransform::shear(kShear, 0.0f).translated(-kShear * (w / 2.0f), 0.0f);
    g.setColour(bars);
    for (const Bar& bar : kBars) {
        const float width = 2.5f * u;
        const float height = bar.height * u;
        juce::Path path;
        // The corner radius is half the bar's width, which makes the ends full half circles.
        path.addRoundedRectangle(w / 2.0f + bar.centreOffset * u - width / 2.0f, h / 2.0f - height / 2.0f, width,
                                 height, 1.25f * u);
        path.applyTransform(slant);
        g.fillPath(path);
    }
}

GlyphTone toneOn(const juce::Image& background)
{
    // Answers before any pixel access, as an image not yet read has no pixels to average.
    if (!background.isValid()) {
        return GlyphTone::light;
    }
    double sum = 0.0;
    const juce::Image::BitmapData pixels(background, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            const juce::Colour colour = pixels.getPixelColour(x, y);
            sum += 0.2126 * colour.getFloatRed() + 0.7152 * colour.getFloatGreen() + 0.0722 * colour.getFloatBlue();
        }
    }
    const double average = sum / std::max(1, pixels.width * pixels.height);
    // A plain 0xff303030 background averages about 0.19 and gets the light glyph, 0xffeeeeee about
    // 0.93 and the dark one; exactly half gives dark.
    return average < 0.5 ? GlyphTone::light : GlyphTone::dark;
}

juce::Image makeNormalImage(GlyphTone tone)
{
    const juce::Colour glyph = tone == GlyphTone::light ? juce::Colour(kLightGlyph) : juce::Colours::black;
    juce::Image image = blankImage();
    drawIcon(image, glyph, glyph.withAlpha(kTemplateRingAlpha));
    return image;
}

juce::Image makeCapturingImage(int style, juce::Colour indicator)
{
    juce::Image image = blankImage();
    if (style != 1) {
        drawIcon(image, indicator, indicator.withAlpha(kIndicatorRingAlpha));
        return image;
    }
    drawIcon(image, juce::Colour(kDotGlyph), juce::Colour(kDotGlyph).withAlpha(kTemplateRingAlpha));
    // Drawn after the glyph, so the dot covers the part of the ring beneath it.
    drawCornerDot(image, indicator);
    return image;
}

juce::Image makeAttentionImage()
{
    juce::Image image = blankImage();
    drawIcon(image, juce::Colour(kDotGlyph), juce::Colour(kDotGlyph).withAlpha(kTemplateRingAlpha));
    drawCornerDot(image, juce::Colour(kAttentionAmber));
    return image;
}

} // namespace quavermint::trayicon
