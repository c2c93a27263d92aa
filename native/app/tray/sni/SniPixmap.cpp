/*
 * Turns a juce::Image into the raw pixel arrays a tray host reads. Each offered size is scaled
 * from the source image on its own rather than from another size. The panel variant first draws a
 * dark outline from the scaled image's spread alpha, puts the image on top, and then goes through
 * the same byte conversion as the plain variant.
 */
#include "app/tray/sni/SniPixmap.h"

#include <algorithm>

namespace quavermint::sni {

namespace {

constexpr juce::uint32 kRimColour = 0xff1c1c1c;
constexpr float kRimOpacity = 0.85f;

// The image's alpha spread one pixel each way (a 3 x 3 dilation), as 0..1.
std::vector<float> spreadAlpha(const juce::Image& image)
{
    // The result goes to a separate buffer because neighbours must be read from the untouched
    // image. One opaque pixel at (5, 5) gives 1.0 for x and y from 4 to 6. Neighbours outside the
    // image are skipped, so a glyph that touches the edge gets no rim on that side.
    const int w = image.getWidth();
    const int h = image.getHeight();
    std::vector<float> spread(static_cast<std::size_t>(w * h), 0.0f);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float most = 0.0f;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) {
                        most = std::max(most, pixels.getPixelColour(x + dx, y + dy).getFloatAlpha());
                    }
                }
            }
            spread[static_cast<std::size_t>(y * w + x)] = most;
        }
    }
    return spread;
}

} // namespace

Pixmap pixmapOf(const juce::Image& image, int side)
{
    Pixmap pixmap;
    pixmap.width = side;
    pixmap.height = side;
    // Four bytes per pixel: side 22 takes 22 * 22 * 4 = 1936 bytes.
    pixmap.argb.reserve(static_cast<std::size_t>(side * side * 4));
    const auto scaled = image.rescaled(side, side, juce::Graphics::highResamplingQuality)
                            .convertedToFormat(juce::Image::ARGB);
    const juce::Image::BitmapData pixels(scaled, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const auto colour = pixels.getPixelColour(x, y); // unpremultiplied
            pixmap.argb.push_back(colour.getAlpha());
            pixmap.argb.push_back(colour.getRed());
            pixmap.argb.push_back(colour.getGreen());
            pixmap.argb.push_back(colour.getBlue());
        }
    }
    return pixmap;
}

juce::Image withRim(const juce::Image& image, int side)
{
    const auto scaled = image.rescaled(side, side, juce::Graphics::highResamplingQuality)
                            .convertedToFormat(juce::Image::ARGB);
    const auto spread = spreadAlpha(scaled);
    juce::Image rimmed(juce::Image::ARGB, side, side, true);
    {
        // The inner scope ends the pixel access before a Graphics draws on the same image.
        juce::Image::BitmapData pixels(rimmed, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                pixels.setPixelColour(x, y, juce::Colour(kRimColour)
                                                .withAlpha(kRimOpacity * spread[static_cast<std::size_t>(y * side + x)]));
            }
        }
    }
    juce::Graphics g(rimmed);
    // Drawn over the rim, so opaque pixels hide it and half-transparent edges blend into it.
    g.drawImageAt(scaled, 0, 0);
    return rimmed;
}

std::vector<Pixmap> panelPixmapsOf(const juce::Image& image)
{
    std::vector<Pixmap> pixmaps;
    for (const int side : kOfferedSizes) {
        pixmaps.push_back(pixmapOf(withRim(image, side), side));
    }
    return pixmaps;
}

std::vector<Pixmap> pixmapsOf(const juce::Image& image)
{
    std::vector<Pixmap> pixmaps;
    for (const int side : kOfferedSizes) {
        pixmaps.push_back(pixmapOf(image, side));
    }
    return pixmaps;
}

} // namespace quavermint::sni
