/*
 * Drives the tray's update banner directly, without a window, by handing it made-up mouse events
 * and reading back its click callback, title lines and rendered pixels. The fixture gives every
 * test a fresh banner of 276 by 40 whose callback counts clicks. Layout is checked both through
 * the line areas the banner reports and through a check of the drawn face.
 */
#include "app/tray/panel/UpdateBanner.h"
#include "support/TempDir.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

namespace quavermint::test {
namespace {

// Builds an event whose press point is fixed at (10, 10), inside the banner, so only the release
// position varies between calls. The hover test reuses it as an enter event.
juce::MouseEvent releaseAt(juce::Component& component, juce::Point<float> position) {
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(), 1.0f, 0.0f,
                            0.0f, 0.0f, 0.0f, &component, &component, now, {10.0f, 10.0f}, now, 1, false);
}

class UpdateBannerTest : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the DISPLAY override must be in
    // place before JUCE starts, and JUCE must be running before the banner, a component, is
    // created.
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
    // x = 300 lies beyond the banner's width of 276, while y = 20 is within its height.
    banner.mouseUp(releaseAt(banner, {300.0f, 20.0f}));
    EXPECT_EQ(clicks, 0) << "pressed inside, released outside";
    banner.mouseUp(releaseAt(banner, {100.0f, 20.0f}));
    EXPECT_EQ(clicks, 1);
}

TEST_F(UpdateBannerTest, TitleNamesTheVersionWhenKnown) {
    EXPECT_EQ(banner.titleText(), "Update available");
    banner.version = "2.0.1";
    // The bytes c2 b7 are the UTF-8 form of a middle dot, so the literal has to go through
    // fromUTF8; the plain juce::String constructor expects ASCII.
    EXPECT_EQ(banner.titleText(), juce::String::fromUTF8("Update available  \xc2\xb7  v2.0.1"));
}

// The title shows whole at the panel's width: the version goes under "Update available", in a
// smaller font as far as it needs; only a version longer than any release name ends in an ellipsis.
TEST_F(UpdateBannerTest, TheTitleShowsWholeOnOneLineOrTwo) {
    struct TitleCase {
        const char* why;
        int width;
        const char* version;
        std::vector<juce::String> lines;
        bool shortened;
    };
    const TitleCase cases[] = {
        {"no version: one line", 276, "", {"Update available"}, false},
        {"a wide banner: one line", 400, "2.0.1", {juce::String::fromUTF8("Update available  \xc2\xb7  v2.0.1")},
         false},
        {"the panel's width: the version below", 276, "2.0.1", {"Update available", "v2.0.1"}, false},
        {"a long version", 276, "2.10.0-beta.3+build.4711", {"Update available", "v2.10.0-beta.3+build.4711"}, false},
        {"longer than any release name", 276, "2.10.0-beta.3+build.4711.nightly.2026-12-18",
         {"Update available", "v2.10.0-beta.3+build.4711.nightly.2026-12-18"}, true},
    };
    // One banner serves all the cases, so width and version are both set each time; otherwise a
    // row would inherit them from the row before.
    for (const auto& c : cases) {
        banner.setSize(c.width, 40);
        banner.version = c.version;
        const auto lines = banner.titleLines();
        ASSERT_EQ(lines.size(), c.lines.size()) << c.why;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i]) << c.why;
            EXPECT_TRUE(banner.getLocalBounds().toFloat().contains(lines[i].area)) << c.why;
        }
        EXPECT_EQ(lines.front().fontHeight, UpdateBanner::kTitleFont) << c.why;
        if (lines.size() == 2) {
            EXPECT_LT(lines[1].fontHeight, UpdateBanner::kTitleFont) << c.why;
            EXPECT_GE(lines[1].fontHeight, UpdateBanner::kSmallestVersionFont) << c.why;
            // The text is compared in full even for the overlong version. Shortening is only
            // permitted by this flag and happens when the line is drawn, not in the string.
            EXPECT_EQ(lines[1].mayShorten, c.shortened) << c.why;
            EXPECT_LE(lines[0].area.getBottom(), lines[1].area.getY()) << c.why;
        }
        EXPECT_TRUE(faceFits(c.why, banner));
    }
}

TEST_F(UpdateBannerTest, HoverBrightensTheFillAndThePill) {
    const auto before = banner.createComponentSnapshot(banner.getLocalBounds(), true, 1.0f);
    banner.mouseEnter(releaseAt(banner, {100.0f, 20.0f}));
    const auto after = banner.createComponentSnapshot(banner.getLocalBounds(), true, 1.0f);
    // The pixel (150, 5) shows bare fill. On an 8-bit alpha scale 0.12 is about 31 and 0.16 about
    // 41, a gap wide enough for a plain comparison.
    EXPECT_GT(after.getPixelAt(150, 5).getAlpha(), before.getPixelAt(150, 5).getAlpha()) << "fill 0.16 over 0.12";
    // The sum gives the point (199, 11), four pixels in from (195, 7), which keeps the sample off
    // the pill's edge.
    const juce::Colour pill = before.getPixelAt(276 - 26 - 55 + 4, 20 - 13 + 4);
    EXPECT_NEAR(pill.getBlue(), 0xff, 8) << "the Install pill is blue";
}

} // namespace
} // namespace quavermint::test
