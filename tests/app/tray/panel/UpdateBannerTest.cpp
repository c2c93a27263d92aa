#include "app/tray/panel/UpdateBanner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint::test {
namespace {

juce::MouseEvent releaseAt(juce::Component& component, juce::Point<float> position) {
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(), 1.0f, 0.0f,
                            0.0f, 0.0f, 0.0f, &component, &component, now, {10.0f, 10.0f}, now, 1, false);
}

class UpdateBannerTest : public testing::Test {
protected:
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    UpdateBanner banner;
    int clicks = 0;

    void SetUp() override {
        banner.setSize(276, 40);
        banner.onClick = [this] { ++clicks; };
    }
};

TEST_F(UpdateBannerTest, AReleaseInsideInstallsOneOutsideDoesNothing) {
    banner.mouseUp(releaseAt(banner, {300.0f, 20.0f}));
    EXPECT_EQ(clicks, 0) << "pressed inside, released outside";
    banner.mouseUp(releaseAt(banner, {100.0f, 20.0f}));
    EXPECT_EQ(clicks, 1);
}

TEST_F(UpdateBannerTest, TitleNamesTheVersionWhenKnown) {
    EXPECT_EQ(banner.titleText(), "Update available");
    banner.version = "2.0.1";
    EXPECT_EQ(banner.titleText(), juce::String::fromUTF8("Update available  \xc2\xb7  v2.0.1"));
}

TEST_F(UpdateBannerTest, HoverBrightensTheFillAndThePill) {
    const auto before = banner.createComponentSnapshot(banner.getLocalBounds(), true, 1.0f);
    banner.mouseEnter(releaseAt(banner, {100.0f, 20.0f}));
    const auto after = banner.createComponentSnapshot(banner.getLocalBounds(), true, 1.0f);
    EXPECT_GT(after.getPixelAt(150, 5).getAlpha(), before.getPixelAt(150, 5).getAlpha()) << "fill 0.16 over 0.12";
    const juce::Colour pill = before.getPixelAt(276 - 26 - 55 + 4, 20 - 13 + 4);
    EXPECT_NEAR(pill.getBlue(), 0xff, 8) << "the Install pill is blue";
}

} // namespace
} // namespace quavermint::test
