// The welcome pages as a component, without a display: the steps and their buttons, Get Started and
// Skip, the guide buttons' layout at 520 x 580 and their pages, and painting with or without the
// illustrations. Each page is checked as a whole by the layout check, and its picture goes to
// QM_SNAPSHOT_DIR when that is set.
#include "app/tray/welcome/WelcomeContent.h"

#include "support/TempDir.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quavermint {
namespace {

using juce::Rectangle;

// Fixture for pages that are never put on a screen. Its helpers take the content by reference, so
// each test builds its own and starts at step 0.
class WelcomePages : public testing::Test {
protected:
    // Members are initialised in the order of declaration, so DISPLAY is already unset when JUCE
    // starts. On the way out JUCE shuts down first and the variable is restored after it.
    test::ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;

    static void keep(WelcomeContent& content, const std::string& name)
    {
        EXPECT_TRUE(test::faceFits(name, content));
        if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
            juce::File file(juce::String(dir) + "/" + name);
            // A JUCE file stream appends to an existing file, so a picture from an earlier run has
            // to go first or the new PNG would land behind the old one.
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(
                content.createComponentSnapshot(content.getLocalBounds(), true, 1.0f), out);
        }
    }
    static bool guidesVisible(WelcomeContent& content)
    {
        // True when the link to more guides and all the guide buttons show. Its negation also
        // holds when just some of them show, which is why anyGuideVisible exists beside it.
        bool all = content.moreGuidesButton().isVisible();
        for (std::size_t i = 0; i < WelcomeContent::kGuides.size(); ++i) {
            all = all && content.guideButton(i).isVisible();
        }
        return all;
    }
    static bool anyGuideVisible(WelcomeContent& content)
    {
        bool any = content.moreGuidesButton().isVisible();
        for (std::size_t i = 0; i < WelcomeContent::kGuides.size(); ++i) {
            any = any || content.guideButton(i).isVisible();
        }
        return any;
    }
};

TEST_F(WelcomePages, WalkThroughTheFourStepsWithTheirButtons)
{
    WelcomeContent content;
    EXPECT_EQ(content.getWidth(), 520);
    EXPECT_EQ(content.getHeight(), 580);
    struct Expect {
        int step;
        bool back;
        const char* next;
        bool guides;
    };
    const Expect steps[] = {{0, false, "Next", false}, {1, true, "Next", false}, {2, true, "Next", true},
                            {3, true, "Get Started", false}};
    for (const Expect& e : steps) {
        ASSERT_EQ(content.step(), e.step);
        EXPECT_EQ(content.backButton().isVisible(), e.back) << "step " << e.step;
        EXPECT_EQ(content.nextButton().getButtonText(), e.next) << "step " << e.step;
        EXPECT_EQ(guidesVisible(content), e.guides) << "step " << e.step;
        // guidesVisible being false would still allow a single stray button, so pages without
        // guides are also checked to show none of them.
        if (!e.guides) {
            EXPECT_FALSE(anyGuideVisible(content)) << "step " << e.step;
        }
        keep(content, "welcome-step" + std::to_string(e.step) + ".png");
        // The last page is not clicked, because there the same button is Get Started and leaves
        // instead of turning the page.
        if (e.step < 3) {
            content.nextButton().onClick();
        }
    }
    content.backButton().onClick();
    EXPECT_EQ(content.step(), 2);
}

TEST_F(WelcomePages, BackOnTheFirstPageDoesNothing)
{
    WelcomeContent content;
    // The button is hidden on this page, but its handler can still be called directly, and the
    // step must not drop below 0.
    content.backButton().onClick();
    EXPECT_EQ(content.step(), 0);
    EXPECT_FALSE(content.backButton().isVisible());
}

TEST_F(WelcomePages, GetStartedLeavesOnceAndDoesNotWrap)
{
    WelcomeContent content;
    int leaves = 0;
    content.onLeave = [&] { ++leaves; };
    // Three clicks go from step 0 to step 3. The fourth click, below, is the one that leaves.
    for (int i = 0; i < 3; ++i) {
        content.nextButton().onClick();
    }
    EXPECT_EQ(leaves, 0) << "Next only turns pages before the last";
    content.nextButton().onClick();
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(content.step(), 3) << "no wrap to the first page";
}

TEST_F(WelcomePages, SkipLeavesFromAnyPage)
{
    WelcomeContent content;
    int leaves = 0;
    content.onLeave = [&] { ++leaves; };
    content.skipButton().onClick();
    EXPECT_EQ(leaves, 1) << "the first page";
    // Skip has left the content itself usable, so the same object can be turned to step 2 and
    // skipped again, which brings the count to 2.
    content.nextButton().onClick();
    content.nextButton().onClick();
    content.skipButton().onClick();
    EXPECT_EQ(leaves, 2);
}

TEST_F(WelcomePages, ButtonsAndGuidesAreLaidOutAt520By580)
{
    WelcomeContent content;
    // Skip starts 37 from the left edge and Next ends at 373 + 110 = 483, which is 37 from the
    // right edge of 520. The heights differ, yet both are centred on y = 556: 540 + 16 and 538 +
    // 18.
    EXPECT_EQ(content.skipButton().getBounds(), Rectangle<int>(37, 540, 50, 32));
    EXPECT_EQ(content.nextButton().getBounds(), Rectangle<int>(373, 538, 110, 36));
    EXPECT_EQ(content.backButton().getBounds(), Rectangle<int>(313, 540, 50, 32));
    // Columns are 120 wide with gaps of 8, so they start at 72, 200 and 328 and end at 448,
    // leaving 72 on either side. The rows are 36 apart, and the second one holds two buttons.
    const Rectangle<int> guides[] = {{72, 408, 120, 30}, {200, 408, 120, 30}, {328, 408, 120, 30},
                                     {72, 444, 120, 30}, {200, 444, 120, 30}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(content.guideButton(i).getBounds(), guides[i]) << WelcomeContent::kGuides[i].text;
        EXPECT_EQ(content.guideButton(i).getButtonText(), WelcomeContent::kGuides[i].text);
    }
    // The width of 376 spans the three columns above, from 72 to 448.
    EXPECT_EQ(content.moreGuidesButton().getBounds(), Rectangle<int>(72, 478, 376, 22));
}

TEST_F(WelcomePages, GuideButtonsAskForTheirPages)
{
    WelcomeContent content;
    std::vector<std::string> opened;
    content.onOpenGuide = [&](const std::string& path) { opened.push_back(path); };
    // The first and the last guide are tried, so a handler that captured a wrong index would show
    // up as a wrong path. The button for more guides asks for the list page itself.
    content.guideButton(0).onClick();
    content.guideButton(4).onClick();
    content.moreGuidesButton().onClick();
    EXPECT_EQ(opened, (std::vector<std::string>{"/guides/record-system-audio-in-logic-pro",
                                                "/guides/record-system-audio-in-pro-tools", "/guides"}));
}

TEST_F(WelcomePages, TheBuiltInIllustrationsLoadAtTheirSizes)
{
    // The scales and the page-one ring's place assume these sizes.
    const auto images = WelcomeContent::builtInIllustrations();
    EXPECT_EQ(images.tray.getBounds(), Rectangle<int>(0, 0, 292, 330));
    EXPECT_EQ(images.device.getBounds(), Rectangle<int>(0, 0, 308, 63));
    EXPECT_EQ(images.plugin.getBounds(), Rectangle<int>(0, 0, 901, 505));
}

TEST_F(WelcomePages, MissingIllustrationsAreLeftOutAndTheRestIsDrawn)
{
    // A default Illustrations holds no valid images, which stands for pictures that could not be
    // loaded.
    WelcomeContent content(WelcomeContent::Illustrations{});
    // The dot checked on each page is 14 further right than the one before: x is 236, 250, 264 and
    // 278 for steps 0 to 3. The final round also clicks Get Started, with onLeave left unset.
    for (int step = 0; step <= WelcomeContent::kLastStep; ++step) {
        const juce::Image shot = content.createComponentSnapshot(content.getLocalBounds(), true, 1.0f);
        EXPECT_EQ(shot.getPixelAt(5, 5), juce::Colour(WelcomeContent::kBackground)) << "step " << step;
        // The current step's progress dot.
        EXPECT_EQ(shot.getPixelAt(232 + 14 * step + 4, 28), juce::Colour(0xff0a84ff)) << "step " << step;
        content.nextButton().onClick();
    }
}

TEST_F(WelcomePages, ThePulseTakesTwoSecondsAndWraps)
{
    WelcomeContent content;
    // The timer callback is called by hand, so no real time passes. Thirty ticks reach half of the
    // pulse, which makes one tick 1/60 of it, or two seconds at 30 ticks a second.
    for (int i = 0; i < 30; ++i) {
        content.timerCallback();
    }
    EXPECT_NEAR(content.pulsePhase(), 0.5f, 1e-4f);
    // This makes 61 ticks in all: the sixtieth wraps the phase to 0 and the last one brings it to
    // 1/60. The tolerance is wider here because rounding errors add up over the ticks.
    for (int i = 0; i < 31; ++i) {
        content.timerCallback();
    }
    EXPECT_NEAR(content.pulsePhase(), 1.0f / 60.0f, 1e-3f);
}

TEST(DrawIllustration, ScalesToTheBandUpToTheLimitAndCentres)
{
    juce::Image canvas(juce::Image::ARGB, 600, 600, true);
    juce::Graphics g(canvas);
    const juce::Image picture(juce::Image::RGB, 100, 50, true);
    // The band would allow 600 / 100 = 6 across and 200 / 50 = 4 down, so the limit of 1.5
    // decides. The picture becomes 150 by 75 and is centred at x = (600 - 150) / 2 = 225 and y =
    // (200 - 75) / 2 = 62.5.
    const auto [scale, drawn] = drawIllustration(g, picture, {0.0f, 0.0f, 600.0f, 200.0f}, 1.5f);
    EXPECT_FLOAT_EQ(scale, 1.5f) << "the limit";
    EXPECT_EQ(drawn, juce::Rectangle<float>(225.0f, 62.5f, 150.0f, 75.0f));
    // Here the width allows 50 / 100 = 0.5 and the height 4, so the smaller of the two wins over
    // the limit.
    EXPECT_FLOAT_EQ(drawIllustration(g, picture, {0.0f, 0.0f, 50.0f, 200.0f}, 1.5f).first, 0.5f) << "the width";
    // An invalid image has no size to scale by, and the answer is a scale of 0.
    EXPECT_FLOAT_EQ(drawIllustration(g, juce::Image(), {0.0f, 0.0f, 50.0f, 200.0f}, 1.5f).first, 0.0f);
}

} // namespace
} // namespace quavermint
