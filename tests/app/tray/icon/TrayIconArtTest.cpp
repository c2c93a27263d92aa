// The icon's glyph and faces, checked by pixel probes on the 44-pixel images: where the ring, the
// bars and the dot fall, which way the bars slant, and the colours of each face.
#include "app/tray/icon/TrayIconArt.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quavermint {
namespace {

using namespace trayicon;

// Draws each face into an image and reads single pixels, so the shape and colours are checked
// without stored reference pictures. A table of probes covers the glyph's shape on the dark idle
// face; the tests after it cover the ring, the light tone, the recording and attention faces and a
// half-size image. Faces can also be saved for viewing, but no check depends on that.
constexpr juce::uint32 kIndicator = 0xffe0655c;

// Saves a face, scaled up, for a person to look at when QM_SNAPSHOT_DIR names a folder.
void keep(const juce::Image& face, const char* name, juce::Colour background)
{
    const char* dir = std::getenv("QM_SNAPSHOT_DIR");
    if (dir == nullptr) {
        return;
    }
    juce::Image big(juce::Image::ARGB, face.getWidth() * 4, face.getHeight() * 4, true);
    {
        // The inner block ends the Graphics object, and with it the drawing, before the image is
        // written out.
        juce::Graphics g(big);
        // The faces are partly transparent, so they are shown on a background that contrasts with
        // their glyph.
        g.fillAll(background);
        g.drawImage(face, big.getBounds().toFloat());
    }
    juce::File file(juce::String(dir) + "/" + name);
    // A JUCE file stream appends to an existing file, so a picture from an earlier run has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(big, out);
}

struct Probe {
    const char* why;
    int x;
    int y;
    bool covered; // mostly opaque (alpha above 0.8) or untouched (alpha below 0.05)
};

class NormalGlyph : public testing::TestWithParam<Probe> {};

TEST_P(NormalGlyph, CoversWhereTheGlyphIs)
{
    const Probe& p = GetParam();
    const juce::Image image = makeNormalImage(GlyphTone::dark);
    // An alpha between 0.05 and 0.8 fails either way, so probes have to stay clear of the smoothed
    // edges.
    const float alpha = image.getPixelAt(p.x, p.y).getFloatAlpha();
    if (p.covered) {
        EXPECT_GT(alpha, 0.8f) << p.why;
    } else {
        EXPECT_LT(alpha, 0.05f) << p.why;
    }
}

// The slant shows in mirrored pairs around the centre column 22: at y 14 the middle bar covers x
// 25 but not 19, and at y 30 it covers 19 but not 25. An upright bar or one leaning the other way
// fails some of these.
INSTANTIATE_TEST_SUITE_P(Probes, NormalGlyph, testing::Values(
    Probe{"middle bar at the centre", 22, 22, true},
    Probe{"between the ring and the middle bar's top", 22, 8, false},
    Probe{"middle bar's top leans right", 25, 14, true},
    Probe{"left of the middle bar's top", 19, 14, false},
    Probe{"middle bar's bottom leans left", 19, 30, true},
    Probe{"right of the middle bar's bottom", 25, 30, false},
    Probe{"left bar, 9 pixels left of the centre", 13, 22, true},
    Probe{"above the short left bar", 13, 14, false},
    Probe{"near the left bar's top", 13, 17, true},
    Probe{"right bar, 9 pixels right of the centre", 31, 22, true},
    Probe{"right bar is taller than the left", 32, 17, true},
    Probe{"gap between the left and middle bars", 17, 22, false},
    Probe{"outside the ring, top-left corner", 1, 1, false},
    Probe{"inside the ring, off the bars", 10, 30, false}));

TEST(TrayIconArt, TheIdleRingIsDrawnAtTemplateAlphaOnTheImageEdge)
{
    const juce::Image image = makeNormalImage(GlyphTone::dark);
    // The top, left, right and bottom of the ring. Pixels 3 and 40 have their centres at 3.5 and
    // 40.5, both 18.5 from the middle of the image at 22.
    for (const auto& [x, y] : {std::pair{22, 3}, std::pair{3, 22}, std::pair{40, 22}, std::pair{22, 40}}) {
        const juce::Colour c = image.getPixelAt(x, y);
        EXPECT_NEAR(c.getFloatAlpha(), kTemplateRingAlpha, 0.12f) << x << "," << y;
        EXPECT_LT(c.getBrightness(), 0.1f) << x << "," << y;
    }
}

TEST(TrayIconArt, TheLightToneDrawsANearWhiteGlyph)
{
    const juce::Image image = makeNormalImage(GlyphTone::light);
    const juce::Colour centre = image.getPixelAt(22, 22);
    EXPECT_GT(centre.getFloatAlpha(), 0.95f);
    EXPECT_GT(centre.getBrightness(), 0.9f);
    keep(image, "tray-icon-idle-light.png", juce::Colour(0xff202020));
    keep(makeNormalImage(GlyphTone::dark), "tray-icon-idle-dark.png", juce::Colour(0xffe8e8e8));
}

TEST(TrayIconArt, TheFullRecordingFaceIsTheGlyphInTheIndicatorColour)
{
    const juce::Image image = makeCapturingImage(0, juce::Colour(kIndicator));
    // An exact match works because the colour is opaque and the pixel lies well inside the middle
    // bar, where no edge smoothing changes it.
    EXPECT_EQ(image.getPixelAt(22, 22), juce::Colour(kIndicator));
    EXPECT_NEAR(image.getPixelAt(22, 3).getFloatAlpha(), kIndicatorRingAlpha, 0.12f);
    // The same pixel is the dot's centre in the dot style.
    EXPECT_LT(image.getPixelAt(38, 5).getFloatAlpha(), 0.05f) << "no dot in the full style";
    keep(image, "tray-icon-recording-full.png", juce::Colour(0xff202020));
}

struct DotCase {
    const char* why;
    juce::Image image;
    // 0 stands for no dot expected and is not compared as a colour.
    juce::uint32 dot;
};

TEST(TrayIconArt, TheDotAndTheBadgeSitTopRightOnAGreyGlyph)
{
    const DotCase cases[] = {
        {"dot style in the indicator colour", makeCapturingImage(1, juce::Colour(kIndicator)), kIndicator},
        {"any style but 1 is the full icon, so 2 has no dot", makeCapturingImage(2, juce::Colour(kIndicator)), 0},
        {"attention badge in amber", makeAttentionImage(), kAttentionAmber},
    };
    for (const DotCase& c : cases) {
        if (c.dot == 0) {
            EXPECT_LT(c.image.getPixelAt(38, 5).getFloatAlpha(), 0.05f) << c.why;
            continue;
        }
        EXPECT_EQ(c.image.getPixelAt(38, 5), juce::Colour(c.dot)) << c.why << ": the dot's centre";
        EXPECT_EQ(c.image.getPixelAt(22, 22), juce::Colour(kDotGlyph)) << c.why << ": the glyph";
        // Bounds the dot's size: it must not reach down to this pixel.
        EXPECT_LT(c.image.getPixelAt(36, 20).getFloatAlpha(), 0.05f) << c.why << ": below the dot";
    }
    // These indexes follow the order of the table above, so a case inserted before them would save
    // the wrong face.
    keep(cases[0].image, "tray-icon-recording-dot.png", juce::Colour(0xff202020));
    keep(cases[2].image, "tray-icon-attention.png", juce::Colour(0xff202020));
}

TEST(TrayIconArt, TheGlyphScalesWithTheImage)
{
    // Half the normal size, so each probe is a halved one: (11, 11) matches (22, 22), and (11, 4)
    // matches the gap at (22, 8).
    juce::Image small(juce::Image::ARGB, 22, 22, true);
    drawIcon(small, juce::Colours::black, juce::Colours::black);
    EXPECT_GT(small.getPixelAt(11, 11).getFloatAlpha(), 0.8f) << "middle bar";
    // The bar's middle is at 11 - 4.5 = 6.5, the centre of pixel 6. The limit is lower than for
    // the middle bar, as a thin bar may not fill a whole pixel at this size.
    EXPECT_GT(small.getPixelAt(6, 11).getFloatAlpha(), 0.5f) << "left bar, 4.5 units left";
    EXPECT_LT(small.getPixelAt(11, 4).getFloatAlpha(), 0.05f) << "above the middle bar";
}

} // namespace
} // namespace quavermint
