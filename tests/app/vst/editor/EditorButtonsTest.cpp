/*
 * Checks three custom-drawn editor widgets by rendering them to images and sampling single pixels,
 * and by calling their mouse handlers directly. The state comes in through public members:
 * predicates, flags, a host name and callbacks. The sampled coordinates are worked out from the
 * bounds set in each test, so a change to a size or to the layout moves them. Colours are compared
 * with a tolerance, wider where a pixel lies on an edge and may be blended.
 */
#include "app/vst/editor/DisclosureButton.h"
#include "app/vst/editor/ModeChooser.h"
#include "app/vst/editor/RecordButton.h"

#include "EditorGuiHarness.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using test::mouseAt;
using test::near;
using test::snapshot;

// As a fixture member the initialiser is set up before a test body runs and torn down after it, so
// it outlives the widgets created there.
class EditorButtons : public testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(EditorButtons, RecordButtonFollowsTheRecorder) {
    RecordButton button;
    button.setBounds(0, 0, 160, 40);
    // With neither isRecording nor hasTakes set, the button must cope with the empty functions and
    // fall back to its idle label.
    EXPECT_EQ(button.label(), "Record") << "no predicates bound";
    const juce::Image idle = snapshot(button);
    test::keepSnapshot(idle, "record-button");
    // b = (1, 1, 158, 38), glyph square from 1 + 0.29 * 38 = 12.02, 13.96 wide: centre (19, 20).
    EXPECT_TRUE(near(idle.getPixelAt(19, 20), juce::Colour(RecordButton::kRed), 4)) << "the red circle";
    // The pixel's middle (13.5, 13.5) is about 8.5 from the centre (19, 20), beyond the circle's
    // radius of 6.98, yet still inside the glyph's square in x.
    EXPECT_TRUE(near(idle.getPixelAt(13, 13), juce::Colour(0xff2a2a2a), 8)) << "round: the square's corner is clear";
    EXPECT_TRUE(near(idle.getPixelAt(80, 1), juce::Colour(0xff3a3a3a), 20)) << "the idle border";

    bool recording = false;
    bool takes = true;
    // The predicates capture by reference, so changing the local flags below changes the label
    // without binding anything again. The takes flag stays true throughout, which shows that
    // recording takes precedence over it.
    button.isRecording = [&recording] { return recording; };
    button.hasTakes = [&takes] { return takes; };
    EXPECT_EQ(button.label(), "New take");
    recording = true;
    EXPECT_EQ(button.label(), "Stop");
    const juce::Image stop = snapshot(button);
    test::keepSnapshot(stop, "record-button-recording");
    EXPECT_TRUE(near(stop.getPixelAt(80, 1), juce::Colour(RecordButton::kRed), 40)) << "the red border";
    EXPECT_TRUE(near(stop.getPixelAt(14, 15), juce::Colour(RecordButton::kRed), 20)) << "a square: its corner is red";

    // Narrow: the glyph square stays, the text gets no width.
    button.setSize(30, 40);
    // The glyph is sized by the height, which is still 40, so it ends at 12.02 + 13.96 = 25.98 and
    // fits the 30 pixels of width. The button is still recording, hence the red square at x = 14.
    const juce::Image narrow = snapshot(button);
    EXPECT_TRUE(near(narrow.getPixelAt(14, 20), juce::Colour(RecordButton::kRed), 20));
}

TEST_F(EditorButtons, DisclosureButtonSquaresItsBottomCornersWhenOpen) {
    DisclosureButton button;
    EXPECT_EQ(button.getName(), "disclosure");
    button.setButtonText("More settings");
    button.setBounds(0, 0, 300, 36);
    const juce::Image closed = snapshot(button);
    test::keepSnapshot(closed, "disclosure-closed");
    // An alpha of 0 means that nothing was painted there: the pixel lies outside the rounded
    // shape.
    EXPECT_EQ(closed.getPixelAt(0, 35).getAlpha(), 0) << "closed: the bottom-left corner is round";
    EXPECT_EQ(closed.getPixelAt(0, 0).getAlpha(), 0) << "the top-left corner is round";
    // The chevron points right: its tip at (x + w - 14 + 1.3, h / 2).
    EXPECT_TRUE(near(closed.getPixelAt(287, 18), juce::Colour(0xff8a8a8e), 50)) << "the chevron's tip";
    // A chevron pointing right narrows towards the middle row, 18, so five rows higher in nearly
    // the same column the plain background must show.
    EXPECT_TRUE(near(closed.getPixelAt(286, 13), juce::Colour(0xff2c2c2e), 30)) << "nothing above the tip";

    button.open = true;
    const juce::Image open = snapshot(button);
    test::keepSnapshot(open, "disclosure-open");
    // A threshold instead of full opacity, which leaves room for a border pixel that is partly
    // blended.
    EXPECT_GT(open.getPixelAt(0, 35).getAlpha(), 0xc0) << "open: the bottom corners are square";
    EXPECT_EQ(open.getPixelAt(0, 0).getAlpha(), 0) << "the top stays round";
    EXPECT_TRUE(near(open.getPixelAt(286, 19), juce::Colour(0xff8a8a8e), 50)) << "pointing down: tip below the middle";
}

struct RegionCase {
    int x;
    int y;
    ModeChooser::Region region;
};

// EditorButtons already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ModeChooserRegions : public EditorButtons, public testing::WithParamInterface<RegionCase> {};

TEST_P(ModeChooserRegions, MapsPointsToCardsAndLink) {
    ModeChooser chooser;
    chooser.setBounds(0, 0, 440, 430);
    const RegionCase& c = GetParam();
    EXPECT_EQ(chooser.regionAt({c.x, c.y}), c.region) << c.x << "," << c.y;
}

using Region = ModeChooser::Region;
// Edges are probed on both sides, since the first pixel belongs to a region and the one past its
// end does not. In a 440 wide chooser the cards span x 16 to 423, which is 440 - 2 * 16 = 408
// pixels. Record covers y 62 to 211 and Live 222 to 371, 150 rows apiece with 10 between them; the
// link has the 24 rows from 390 to 413.
INSTANTIATE_TEST_SUITE_P(Points, ModeChooserRegions, testing::Values(
    RegionCase{100, 30, Region::None},           // the subtitle
    RegionCase{100, 61, Region::None},
    RegionCase{100, 62, Region::RecordCard},
    RegionCase{16, 100, Region::RecordCard},
    RegionCase{15, 100, Region::None},
    RegionCase{423, 100, Region::RecordCard},
    RegionCase{424, 100, Region::None},
    RegionCase{100, 211, Region::RecordCard},
    RegionCase{100, 212, Region::None},          // the dead zone between the cards
    RegionCase{100, 221, Region::None},
    RegionCase{100, 222, Region::LiveCard},
    RegionCase{100, 371, Region::LiveCard},
    RegionCase{100, 372, Region::None},
    RegionCase{100, 389, Region::None},
    RegionCase{100, 390, Region::GuideLink},
    RegionCase{100, 413, Region::GuideLink},
    RegionCase{100, 414, Region::None}));        // below the link

TEST_F(EditorButtons, ModeChooserReportsReleasesAndHovers) {
    ModeChooser chooser;
    chooser.setBounds(0, 0, 440, 430);
    std::vector<std::string> events;
    // A release on a card before any callback is bound must be harmless, and it adds no event to
    // the list compared below.
    chooser.mouseUp(mouseAt(chooser, {100.0f, 100.0f}));
    chooser.onChoose = [&events](unsigned mode) { events.push_back("choose " + std::to_string(mode)); };
    chooser.onGuide = [&events] { events.push_back("guide"); };
    // Five releases give three events: 100 hits Record, 300 Live and 400 the link, while 215 falls
    // between the cards and 420 below the link.
    for (float y : {100.0f, 215.0f, 300.0f, 400.0f, 420.0f}) {
        chooser.mouseUp(mouseAt(chooser, {100.0f, y}));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"choose 0", "choose 1", "guide"}));

    chooser.mouseMove(mouseAt(chooser, {100.0f, 300.0f}));
    // The index matches the mode passed to onChoose: 0 for Record, 1 for Live, and -1 when no card
    // is under the mouse.
    EXPECT_EQ(chooser.hoveredCard, 1);
    EXPECT_EQ(chooser.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    chooser.mouseMove(mouseAt(chooser, {100.0f, 400.0f}));
    EXPECT_EQ(chooser.hoveredCard, -1) << "the link is no card";
    EXPECT_EQ(chooser.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    chooser.mouseMove(mouseAt(chooser, {100.0f, 215.0f}));
    EXPECT_EQ(chooser.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    chooser.mouseMove(mouseAt(chooser, {100.0f, 100.0f}));
    // The exit is reported at a point still inside the Record card, so the hover must be cleared
    // by the exit itself and not by testing the position.
    chooser.mouseExit(mouseAt(chooser, {100.0f, 100.0f}));
    EXPECT_EQ(chooser.hoveredCard, -1);
}

TEST_F(EditorButtons, ModeChooserPaintsTheSelectedCardInBlue) {
    ModeChooser chooser;
    chooser.setBounds(0, 0, 440, 430);
    EXPECT_EQ(chooser.titleText(), "How do you want to bring audio into your DAW?");
    // No "the your DAW guide": without a workstation's name the link names our own guide.
    EXPECT_EQ(chooser.guideLinkText(), juce::String::fromUTF8("Not sure? See both in our recording guide ↗"));
    chooser.hostName = "REAPER";
    EXPECT_EQ(chooser.guideLinkText(), juce::String::fromUTF8("Not sure? See both in the REAPER guide ↗"));
    chooser.hostName = "your DAW";
    chooser.selectedMode = 1;
    // Hovers Record while Live is selected, so that one image shows both looks and proves that
    // hovering does not move the selection's colour.
    chooser.mouseMove(mouseAt(chooser, {100.0f, 100.0f}));
    const juce::Image image = snapshot(chooser);
    test::keepSnapshot(image, "mode-chooser");
    EXPECT_TRUE(near(image.getPixelAt(5, 5), juce::Colour(ModeChooser::kBackground), 1));
    EXPECT_TRUE(near(image.getPixelAt(30, 200), juce::Colour(ModeChooser::kCard).brighter(0.08f), 2))
        << "the hovered Record card";
    EXPECT_TRUE(near(image.getPixelAt(30, 360), juce::Colour(ModeChooser::kSelectedCard), 2)) << "the Live card";
    EXPECT_TRUE(near(image.getPixelAt(200, 222), juce::Colour(ModeChooser::kAccent), 40)) << "its blue border";
    // Written as card origin plus offset: the dot sits 32 right and 34 down from the corner of
    // either card, here at (48, 256) and for Record at (48, 96).
    EXPECT_TRUE(near(image.getPixelAt(16 + 32, 222 + 34), juce::Colour(ModeChooser::kAccent), 30)) << "the live icon's dot";
    EXPECT_TRUE(near(image.getPixelAt(16 + 32, 62 + 34), juce::Colour(ModeChooser::kRecordIcon), 30))
        << "the record icon's dot";
}

} // namespace
} // namespace quavermint
