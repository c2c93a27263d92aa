#include "app/tray/sni/SniPixmap.h"

namespace quavermint::sni {

Pixmap pixmapOf(const juce::Image& image, int side)
{
    Pixmap pixmap;
    pixmap.width = side;
    pixmap.height = side;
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

std::vector<Pixmap> pixmapsOf(const juce::Image& image)
{
    std::vector<Pixmap> pixmaps;
    for (const int side : kOfferedSizes) {
        pixmaps.push_back(pixmapOf(image, side));
    }
    return pixmaps;
}

} // namespace quavermint::sni
