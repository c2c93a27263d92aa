// The application's JUCE build: the shared module library starts without a display and paints.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace {

// Red with a blue square in its top-left corner and a line of text along the bottom.
class Swatch final : public juce::Component {
public:
    static constexpr int kSquare = 10;

    void paint(juce::Graphics& g) override {
        g.fillAll(juce::Colours::red);
        g.setColour(juce::Colours::blue);
        g.fillRect(0, 0, kSquare, kSquare);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(14.0f));
        g.drawText("Quavermint", getLocalBounds().removeFromBottom(20), juce::Justification::centred);
    }
};

class JuceRuntime : public testing::Test {
protected:
    // The tests hold no display: what they check must work on a machine without one.
    void SetUp() override { unsetenv("DISPLAY"); }
};

TEST_F(JuceRuntime, InitialisesWithoutADisplayAndSnapshotsAComponent) {
    juce::ScopedJuceInitialiser_GUI juce;
    Swatch swatch;
    swatch.setSize(120, 40);

    const juce::Image image = swatch.createComponentSnapshot(swatch.getLocalBounds(), true, 1.0f);

    ASSERT_EQ(image.getWidth(), 120);
    ASSERT_EQ(image.getHeight(), 40);
    EXPECT_EQ(image.getPixelAt(2, 2), juce::Colours::blue);
    EXPECT_EQ(image.getPixelAt(Swatch::kSquare + 2, 2), juce::Colours::red);
    int lightPixels = 0;
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            if (image.getPixelAt(x, y).getGreen() > 128) ++lightPixels;
    EXPECT_GT(lightPixels, 20) << "the text was not drawn: no font found";
}

}  // namespace
