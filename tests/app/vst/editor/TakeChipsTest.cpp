/*
 * Checks the three small parts of the editor that show a take or let it be dragged out: the tempo
 * and key chips, the drag-out chip and the draggable wave area. The chips are tested first as
 * decisions, where the analysis flags and the key setting go into setInfo and the flags, tooltip
 * and chip list come out, then as layout and as pixels of a snapshot. The two drag parts get mouse
 * events by direct calls, and callbacks set by the test count what they pass on. No window or real
 * mouse is involved.
 */
#include "app/vst/editor/DragOutChip.h"
#include "app/vst/editor/TakeInfoChips.h"
#include "app/vst/editor/WaveDragArea.h"

#include "EditorGuiHarness.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using test::mouseAt;
using test::near;
using test::snapshot;

// The key names are filled in even when keyShown is false. A case that expects no key chip thus
// proves that the flag decides, not an empty name.
TakeInfo aMinorAt(int bpm, bool analysed, bool tempoShown, bool keyShown) {
    TakeInfo info;
    info.analysed = analysed;
    info.tempoShown = tempoShown;
    info.tempoBpm = bpm;
    info.keyShown = keyShown;
    info.keyName = "Am";
    info.relativeKeyName = "C";
    return info;
}

const char* const kTempoLine = "Tempo detected from this take.";
const char* const kKeyLine = "Am / C: the key or its relative major/minor, which use the same notes.";
const char* const kUnclearLine = "No clear key in this take. Drums, effects, speech or a key change can hide it.";

// keyShown belongs to the analysis result, while showKey is the user's setting passed beside it.
// The vectors list the expected tooltip lines and chip texts in order, and an empty one means that
// nothing is shown.
struct InfoCase {
    const char* why;
    bool analysed;
    bool tempoShown;
    bool keyShown;
    bool showKey;
    bool keyChip;
    bool unclearChip;
    std::vector<const char*> tooltip;
    std::vector<const char*> chips;
};

// The JUCE initialiser is a fixture member so that it exists before the test body creates a
// component and outlives that component.
class SetInfoTruthTable : public testing::TestWithParam<InfoCase> {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_P(SetInfoTruthTable, DecidesTheChipsAndTheTooltip) {
    const InfoCase& c = GetParam();
    TakeInfoChips chips;
    chips.setInfo(aMinorAt(120, c.analysed, c.tempoShown, c.keyShown), c.showKey);
    EXPECT_EQ(chips.showKeyChip, c.keyChip) << c.why;
    EXPECT_EQ(chips.showKeyUnclear, c.unclearChip) << c.why;
    // The tooltip is one line per shown fact, tempo before key, without a trailing line feed. With
    // no lines the join gives an empty string, so the cases without a tooltip need no branch.
    juce::StringArray lines;
    for (const char* line : c.tooltip) {
        lines.add(line);
    }
    EXPECT_EQ(chips.getTooltip(), lines.joinIntoString("\n")) << c.why;
    // Both sides become std::string so that the comparison is by content; comparing the const
    // char* values would compare addresses.
    std::vector<std::string> mains;
    for (const TakeChip& chip : chips.chips()) {
        mains.push_back(chip.mainText.toStdString());
    }
    EXPECT_EQ(mains, std::vector<std::string>(c.chips.begin(), c.chips.end())) << c.why;
}

// The "Key unclear" chip needs three things: a finished analysis, no key to show, and the key
// setting on. Switching the setting off removes the key chip and the unclear chip with their
// tooltip lines, but leaves the tempo as it is.
INSTANTIATE_TEST_SUITE_P(Cases, SetInfoTruthTable, testing::Values(
    InfoCase{"not analysed yet", false, false, false, true, false, false, {}, {}},
    InfoCase{"not analysed, key setting off", false, false, false, false, false, false, {}, {}},
    InfoCase{"tempo and key", true, true, true, true, true, false, {kTempoLine, kKeyLine}, {"120", "Am"}},
    InfoCase{"tempo and key, key setting off", true, true, true, false, false, false, {kTempoLine}, {"120"}},
    InfoCase{"tempo, no clear key", true, true, false, true, false, true, {kTempoLine, kUnclearLine},
             {"120", "Key unclear"}},
    InfoCase{"tempo, no clear key, key setting off", true, true, false, false, false, false, {kTempoLine}, {"120"}},
    InfoCase{"key only", true, false, true, true, true, false, {kKeyLine}, {"Am"}},
    InfoCase{"key only, setting off", true, false, true, false, false, false, {}, {}},
    InfoCase{"analysed, nothing confident", true, false, false, true, false, true, {kUnclearLine}, {"Key unclear"}},
    InfoCase{"analysed, nothing confident, setting off", true, false, false, false, false, false, {}, {}}));

class ChipsGui : public testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(ChipsGui, ChipsAreMeasuredAndLaidOutAfterTheTitle) {
    TakeInfoChips chips;
    chips.setBounds(0, 0, 400, 30);
    chips.setInfo(aMinorAt(128, true, true, true), true);
    const auto laid = chips.chips();
    ASSERT_EQ(laid.size(), 2u);
    EXPECT_EQ(laid[0].subText, "BPM");
    EXPECT_EQ(laid[1].subText, "/ C");
    // A chip is 10 px padding, the main text, a 4 px gap, the small text and 10 px padding again.
    // The paint test takes its sample points from this padding.
    EXPECT_FLOAT_EQ(laid[0].totalWidth, laid[0].mainWidth + 10.0f + laid[0].subWidth + 4.0f + 10.0f);
    EXPECT_EQ(chips.chipsStartX(), 0.0f);
    chips.title = "take-20261216-150000 with a very long name that goes on and on";
    // The title is cut at 0.6 * 400 = 240 px and 12 px of space follow, so the chips start at 252.
    // Without a title they start at 0, with no leading space.
    EXPECT_FLOAT_EQ(chips.chipsStartX(), 0.6f * 400.0f + 12.0f) << "a long title takes at most 60 %";
    chips.title = "Take 3";
    EXPECT_LT(chips.chipsStartX(), 100.0f);

    // With neither tempo nor key shown, the unclear chip is the first and only one. It is dim and
    // has no small text.
    chips.setInfo(aMinorAt(128, true, false, false), true);
    EXPECT_TRUE(chips.chips()[0].dim);
    EXPECT_TRUE(chips.chips()[0].subText.isEmpty());
}

TEST_F(ChipsGui, PaintsFilledChipsAndDropsThoseThatDoNotFit) {
    TakeInfoChips chips;
    chips.setBounds(0, 0, 360, 30);
    chips.title = "Take 3";
    chips.setInfo(aMinorAt(128, true, true, true), true);
    const juce::Image image = snapshot(chips);
    test::keepSnapshot(image, "take-chips");
    EXPECT_TRUE(test::faceFits("take chips with a title", chips));
    const float x0 = chips.chipsStartX();
    const auto laid = chips.chips();
    // Three pixels in is still inside the 10 px left padding, so the sample meets the fill and not
    // a letter.
    EXPECT_TRUE(near(test::pixel(image, x0 + 3.0f, 5.0f), juce::Colour(TakeInfoChips::kChipFill), 2))
        << "the tempo chip's fill";
    // Chips stand 8 px apart, which puts x1 - 4 in the middle of the gap. The snapshot must be
    // fully transparent there.
    const float x1 = x0 + laid[0].totalWidth + 8.0f;
    EXPECT_TRUE(near(test::pixel(image, x1 + 3.0f, 5.0f), juce::Colour(TakeInfoChips::kChipFill), 2))
        << "the key chip's fill";
    EXPECT_EQ(test::pixel(image, x1 - 4.0f, 5.0f).getAlpha(), 0) << "the gap between chips";

    // So narrow that the tempo chip does not fit: the key chip is not drawn either.
    chips.setSize(static_cast<int>(x0 + laid[0].totalWidth) - 2, 30);
    // The width now ends about 2 px before the tempo chip does. A chip that does not fit is left
    // out whole instead of being clipped.
    const juce::Image narrow = snapshot(chips);
    EXPECT_EQ(test::pixel(narrow, x0 + 3.0f, 5.0f).getAlpha(), 0);

    chips.setSize(360, 30);
    chips.setInfo(aMinorAt(0, true, false, false), true);
    const juce::Image dim = snapshot(chips);
    test::keepSnapshot(dim, "take-chips-key-unclear");
    EXPECT_TRUE(near(test::pixel(dim, x0 + 0.0f, 15.0f), juce::Colour(TakeInfoChips::kDimOutline), 30))
        << "the dim chip's outline";
    EXPECT_EQ(test::pixel(dim, x0 + 4.0f, 8.0f).getAlpha(), 0) << "and no fill";
}

// hintFor takes the width of the chip and picks the long hint only if it fits beside the
// description. At 260 px the description pushes it to the short form, and at 400 px both fit.
TEST_F(ChipsGui, DragChipSwitchesToTheShortHintWhenNarrow) {
    DragOutChip chip;
    EXPECT_EQ(chip.hintFor(400), "into your DAW or Files");
    EXPECT_EQ(chip.hintFor(150), "into your DAW");
    chip.describeTake = [] { return juce::String::fromUTF8("WAV · 0:07"); };
    EXPECT_EQ(chip.hintFor(260), "into your DAW") << "the description takes its room";
    EXPECT_EQ(chip.hintFor(400), "into your DAW or Files");

    chip.setBounds(0, 0, 320, 36);
    const juce::Image image = snapshot(chip);
    test::keepSnapshot(image, "drag-out-chip");
    EXPECT_TRUE(test::faceFits("drag-out chip with a description", chip));
    // Row 1 lies on the top border. The 280 pixels from x = 20 to 299 stay clear of the corners,
    // and each is counted as dash if it is clearly blue and opaque enough, otherwise as gap. The
    // conditional yields the chosen counter itself, so += changes that one. Requiring a minimum of
    // both tells a dashed line from a solid or a missing one.
    int dash = 0;
    int gap = 0;
    for (int x = 20; x < 300; ++x) {
        const juce::Colour c = image.getPixelAt(x, 1);
        (c.getAlpha() > 0x60 && c.getBlue() > c.getRed() + 60 ? dash : gap) += 1;
    }
    EXPECT_GT(dash, 60) << "the border is blue";
    EXPECT_GT(gap, 40) << "and dashed";
    // 0x1a is 26 of 255, about a tenth of full opacity. The point lies near the bottom of the 36
    // px chip, below the text.
    EXPECT_NEAR(test::pixel(image, 160.0f, 31.0f).getAlpha(), 0x1a, 1) << "the faint blue fill";

    // The chip does not limit itself to one report per press, so whoever sets onDrag must cope
    // with repeated calls during one drag. The take list differs: it reports a drag once per
    // press.
    int drags = 0;
    chip.onDrag = [&drags](juce::Component&) { ++drags; };
    chip.mouseDrag(mouseAt(chip, {10.0f, 10.0f}));
    chip.mouseDrag(mouseAt(chip, {20.0f, 10.0f}));
    EXPECT_EQ(drags, 2) << "every drag event";
}

// An unset canDrag counts as permission. Once set it is asked again for each event, so the same
// area can refuse a drag and later allow it. The cursor follows the same answer, refreshed by
// moving over or entering the area.
TEST_F(ChipsGui, WaveAreaDragsOnlyWhenItMayAndPassesTheWheelOn) {
    WaveDragArea area;
    area.setBounds(0, 0, 300, 80);
    int drags = 0;
    area.onDrag = [&drags](juce::Component&) { ++drags; };
    area.mouseDrag(mouseAt(area, {10.0f, 10.0f}));
    EXPECT_EQ(drags, 1) << "without canDrag drags pass";
    bool may = false;
    area.canDrag = [&may] { return may; };
    area.mouseDrag(mouseAt(area, {10.0f, 10.0f}));
    area.mouseMove(mouseAt(area, {10.0f, 10.0f}));
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(area.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    may = true;
    area.mouseDrag(mouseAt(area, {10.0f, 10.0f}));
    area.mouseEnter(mouseAt(area, {10.0f, 10.0f}));
    EXPECT_EQ(drags, 2);
    EXPECT_EQ(area.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::DraggingHandCursor));

    // Deltas are scaled by 220. With 0.5 and 0.25 the result is 0.5 * 220 = 110, so the two axes
    // are not added up; with the first at zero, -0.25 * 220 gives -55.
    std::vector<float> wheel;
    area.onWheel = [&wheel](float delta) { wheel.push_back(delta); };
    area.mouseWheelMove(mouseAt(area, {10.0f, 10.0f}), test::wheel(0.5f, 0.25f));
    area.mouseWheelMove(mouseAt(area, {10.0f, 10.0f}), test::wheel(0.0f, -0.25f));
    EXPECT_EQ(wheel, (std::vector<float>{110.0f, -55.0f}));
}

} // namespace
} // namespace quavermint
