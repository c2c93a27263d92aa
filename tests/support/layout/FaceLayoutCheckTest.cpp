// The layout check on small faces of its own: each shows one fault (or a near miss that is none).
#include "support/layout/FaceLayoutCheck.h"

#include "app/picker/PaintedTexts.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace quavermint::test {
namespace {

using picker::TextCut;

// A component that paints one text through the record, as our paint routines do.
class PaintsText final : public juce::Component {
public:
    // `fitted` may wrap onto several lines, while `line` is one line. Each goes through a
    // different function of the record.
    enum class Kind { line, fitted };

    // With the default cut a shortened text counts as a fault, so a case that allows an ellipsis
    // has to pass it. `lines` matters for `Kind::fitted` alone.
    PaintsText(juce::String text, juce::Rectangle<float> area, float fontHeight, TextCut cut = TextCut::never,
               Kind kind = Kind::line, int lines = 1)
        : text(std::move(text)), area(area), fontHeight(fontHeight), cut(cut), kind(kind), lines(lines) {}

    void paint(juce::Graphics& g) override {
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(fontHeight));
        if (kind == Kind::line) {
            picker::paintText(g, *this, text, area, juce::Justification::centredLeft, true, cut);
        } else {
            // This call takes whole pixels, so the area is rounded. The boxes in the fitted cases
            // are whole numbers already, and rounding leaves them as they are.
            picker::paintFittedText(g, *this, text, area.toNearestInt(), juce::Justification::centredLeft, lines, 1.0f,
                                    cut);
        }
    }

private:
    juce::String text;
    // In this component's own coordinates, not the face's: a component at (20, 45) with an area at
    // (0, 0) puts its text at (20, 45) of the root.
    juce::Rectangle<float> area;
    float fontHeight;
    TextCut cut;
    Kind kind;
    int lines;
};

// A panel laid over others, painting its whole box; whether it says so is the case's choice.
class Overlay final : public juce::Component {
public:
    // `setOpaque` is only a promise to JUCE and changes nothing about what `paint` fills. With
    // false the panel still hides what lies below it, but does not declare it.
    explicit Overlay(bool opaque) { setOpaque(opaque); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }
};

// Measures with the same `juce::Font(height)` that `Face::label` sets, so a case can ask for a
// share of the real text width and hold whichever font the machine supplies.
float widthOf(const juce::String& text, float fontHeight) {
    return juce::Font(fontHeight).getStringWidthFloat(text);
}

// A face: a root and the parts a case puts into it, all owned here.
struct Face {
    juce::Component root;
    // Adding a child to a JUCE component does not pass ownership, so the parts live here. Declared
    // after `root`, they are destroyed before it, and each removes itself from its parent as it
    // goes.
    std::vector<std::unique_ptr<juce::Component>> parts;

    Face() {
        // The expected messages name the parent, as in "status (juce::Label) in face", so the
        // cases below depend on this name.
        root.setName("face");
        root.setBounds(0, 0, 400, 300);
    }

    // Parts are stacked in the order they are added, a later sibling in front of an earlier one;
    // the overlay cases rely on this. The returned reference stays valid as more parts are added,
    // because the vector moves the pointers and not the components.
    template <typename Part, typename... Args>
    Part& add(juce::Component& parent, juce::Rectangle<int> bounds, Args&&... args) {
        auto part = std::make_unique<Part>(std::forward<Args>(args)...);
        // Taken before `part` is moved into the vector, after which the pointer is empty.
        Part& added = *part;
        added.setBounds(bounds);
        parent.addAndMakeVisible(added);
        parts.push_back(std::move(part));
        return added;
    }

    // The content, 200 x 400, of a viewport 200 x 100 at the face's top left, scrolled to its top.
    juce::Component& scrolledContent(const char* name = "") {
        auto& viewport = add<juce::Viewport>(root, {0, 0, 200, 100});
        auto* content = new juce::Component(name);
        content->setSize(200, 400);
        // The `true` makes the viewport own the content and delete it, which is why the content is
        // made with a plain `new` and is not put into `parts`.
        viewport.setViewedComponent(content, true);
        return *content;
    }

    juce::Label& label(juce::Component& parent, const char* name, const juce::String& text,
                       juce::Rectangle<int> bounds, float fontHeight = 14.0f) {
        auto& added = add<juce::Label>(parent, bounds, name, text);
        added.setFont(juce::Font(fontHeight));
        // At 1.0 JUCE may not squeeze the glyphs, so a text wider than its box is a fault at once.
        // The cases about squeezing set a lower scale on the returned label.
        added.setMinimumHorizontalScale(1.0f);
        // Without JUCE's default border the text box is the label's whole area. A label of 60 x 24
        // is therefore reported with the box (0, 0, 60 x 24).
        added.setBorderSize({});
        return added;
    }
};

struct FaceCase {
    const char* why;
    // The case values are made when the tests are registered, before the fixture starts JUCE. A
    // function delays making the components until the test body runs.
    std::function<void(Face&)> build;
    // Empty: the face fits. Otherwise each fragment appears in the faults found.
    std::vector<std::string> named;
};

class FaceLayout : public testing::TestWithParam<FaceCase> {
protected:
    // Members are made in the order declared and destroyed in reverse, so this setting is in place
    // before JUCE starts and lasts until JUCE has shut down. Keep it above `juce`.
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_P(FaceLayout, FindsTheFaultTheFaceShows) {
    const FaceCase& c = GetParam();
    Face face;
    c.build(face);
    const auto faults = layoutFaults(face.root);
    // The faults are joined into one text, so the fragments of a case may come from different
    // faults and in any order. It also serves as the failure output.
    const std::string all = std::accumulate(faults.begin(), faults.end(), std::string(),
                                            [](std::string joined, const std::string& fault) {
                                                return std::move(joined) + fault + "\n";
                                            });
    // An empty `named` demands no faults whatsoever. A case with fragments demands only that these
    // appear, and accepts further faults beside them.
    if (c.named.empty()) {
        EXPECT_TRUE(faults.empty()) << c.why << ":\n" << all;
        return;
    }
    EXPECT_FALSE(faults.empty()) << c.why;
    for (const auto& fragment : c.named) {
        EXPECT_NE(all.find(fragment), std::string::npos) << c.why << ": no \"" << fragment << "\" in\n" << all;
    }
}

const juce::String kStatus = "Capturing from Player";
// `fromUTF8` is needed because the text holds bytes beyond ASCII, which a `juce::String` made from
// a plain literal does not accept. The fragments expected below stop before those bytes.
const juce::String kBanner = juce::String::fromUTF8("Update available  \xc2\xb7  v2.0.1");

INSTANTIATE_TEST_SUITE_P(Cases, FaceLayout, testing::Values(
    FaceCase{"a label whose text fits", [](Face& f) { f.label(f.root, "status", kStatus, {10, 10, 300, 24}); }, {}},
    FaceCase{"a label too narrow for its text",
             [](Face& f) { f.label(f.root, "status", kStatus, {10, 10, 60, 24}); },
             {"status (juce::Label) in face \"Capturing from Player\" is cut", "its box is (0, 0, 60 x 24)"}},
    FaceCase{"a label squeezed no further than its minimum scale allows",
             [](Face& f) {
                 // The box is 0.9 of the text's width, rounded up. Squeezing to about 0.9 is
                 // enough, and the 0.85 set on the next line permits that.
                 const int width = static_cast<int>(std::ceil(widthOf(kStatus, 14.0f) * 0.9f));
                 f.label(f.root, "status", kStatus, {10, 10, width, 24}).setMinimumHorizontalScale(0.85f);
             },
             {}},
    FaceCase{"a label squeezed further than its minimum scale allows",
             [](Face& f) {
                 // Here the text would have to shrink to about 0.8, below the permitted 0.85.
                 // Rounding up adds less than one pixel, too little to close the gap for a text
                 // wider than 20 px.
                 const int width = static_cast<int>(std::ceil(widthOf(kStatus, 14.0f) * 0.8f));
                 f.label(f.root, "status", kStatus, {10, 10, width, 24}).setMinimumHorizontalScale(0.85f);
             },
             {"status (juce::Label)", "is cut"}},
    FaceCase{"a name the design shortens with an ellipsis",
             [](Face& f) {
                 // The box is as narrow as in the cut case above; the permission given to this
                 // label is what makes the shortened name acceptable.
                 picker::allowTextCut(f.label(f.root, "takeName", "A very long take name.wav", {0, 0, 60, 24}));
             },
             {}},
    FaceCase{"a label in a font taller than its box",
             [](Face& f) { f.label(f.root, "title", "Quavermint", {0, 0, 200, 12}, 20.0f); },
             {"title (juce::Label) in face \"Quavermint\" runs past its box"}},
    FaceCase{"a label with no room at all",
             [](Face& f) { f.label(f.root, "error", "The device went away", {0, 0, 0, 0}); },
             {"error (juce::Label) in face \"The device went away\" has no room"}},
    FaceCase{"two labels whose texts overlap",
             [](Face& f) {
                 // The boxes share the rows from y 104 to 120. The second text starts at x 60,
                 // only 44 px after the first, whose long text is still running there.
                 f.label(f.root, "latency", "Latency: ~10.7ms (512 frames @ 48000Hz)", {16, 100, 360, 20});
                 f.label(f.root, "support", "Email support", {60, 104, 120, 20});
             },
             {"latency (juce::Label) in face \"Latency: ~10.7ms (512 frames @ 48000Hz)\" overlaps "
              "support (juce::Label) in face \"Email support\""}},
    FaceCase{"two labels whose boxes overlap but whose texts do not",
             [](Face& f) {
                 // Both boxes end at x 310 and overlap from x 100 on, but one text starts at the
                 // left edge and the other ends at the right. Comparing boxes instead of glyphs
                 // would report a false fault here.
                 f.label(f.root, "left", "Status", {10, 10, 300, 24});
                 f.label(f.root, "right", "Idle", {100, 10, 210, 24})
                     .setJustificationType(juce::Justification::centredRight);
             },
             {}},
    FaceCase{"two labels one above the other",
             [](Face& f) {
                 // The upper box covers y 10 to 26 and the lower starts at 26, so they touch
                 // without sharing a row.
                 f.label(f.root, "upper", "Status", {10, 10, 300, 16});
                 f.label(f.root, "lower", "Idle", {10, 26, 300, 16});
             },
             {}},
    FaceCase{"a painted text wider than its box",
             [](Face& f) {
                 // The box runs from x 31 to 91, well inside the 300 px component, so the width of
                 // the box is the only thing wrong.
                 f.add<PaintsText>(f.root, {0, 40, 300, 30}, kBanner, juce::Rectangle<float>(31, 0, 60, 30), 14.0f);
             },
             {"PaintsText in face \"Update available", "is cut", "its box is 60 px wide"}},
    FaceCase{"a painted name the design shortens with an ellipsis",
             [](Face& f) {
                 f.add<PaintsText>(f.root, {0, 40, 300, 30}, "Take 12 of the long session.wav",
                                   juce::Rectangle<float>(0, 0, 60, 30), 14.0f, TextCut::ellipsis);
             },
             {}},
    FaceCase{"a painted text taller than its box",
             [](Face& f) {
                 // A 16 px line centred in a box from y 10 to 18 reaches from about 6 to 22. That
                 // leaves the box but stays inside the 30 px component, which keeps this apart
                 // from the next case.
                 f.add<PaintsText>(f.root, {0, 40, 300, 30}, "Record", juce::Rectangle<float>(0, 10, 200, 8), 16.0f);
             },
             {"PaintsText in face \"Record\" runs past its box"}},
    FaceCase{"a painted text past its component's edge",
             [](Face& f) {
                 // The box is 300 px wide but the component only 50, so the text is within its box
                 // and is still clipped by the component when painted.
                 f.add<PaintsText>(f.root, {0, 40, 50, 30}, kBanner, juce::Rectangle<float>(0, 0, 300, 30), 14.0f);
             },
             {"PaintsText in face \"Update available", "runs past its component"}},
    FaceCase{"a painted fitted text that shrinks its font to fit",
             [](Face& f) {
                 // Three lines are allowed, but at 14 px they need about 42 px of height and the
                 // box has 30, so the text fits only in a smaller font.
                 f.add<PaintsText>(f.root, {0, 40, 300, 40},
                                   "Choose what to record under Source, then press the record button and drag the clip",
                                   juce::Rectangle<float>(0, 0, 200, 30), 14.0f, TextCut::never,
                                   PaintsText::Kind::fitted, 3);
             },
             {"is shrunk from 14 px"}},
    FaceCase{"a painted fitted text on the lines it may take",
             [](Face& f) {
                 // The same three lines have 60 px of height here, so the font can keep its size.
                 f.add<PaintsText>(f.root, {0, 40, 300, 60}, "Choose what to record, then press record",
                                   juce::Rectangle<float>(0, 0, 200, 60), 14.0f, TextCut::never,
                                   PaintsText::Kind::fitted, 3);
             },
             {}},
    FaceCase{"painted texts of two components over each other",
             [](Face& f) {
                 // Both areas are equal in local coordinates; only the components' positions
                 // differ, by 20 px across and 5 px down. The overlap shows once both are placed
                 // in the coordinates of the face.
                 f.add<PaintsText>(f.root, {0, 40, 300, 30}, "Connected", juce::Rectangle<float>(0, 0, 300, 30), 14.0f);
                 f.add<PaintsText>(f.root, {20, 45, 300, 30}, "Capture: Live", juce::Rectangle<float>(0, 0, 300, 30),
                                   14.0f);
             },
             {"PaintsText in face \"Connected\" overlaps test::PaintsText in face \"Capture: Live\""}},
    FaceCase{"texts under a panel that paints its whole box over them and says so",
             [](Face& f) {
                 // At 40 px this label is too narrow for its text and would be reported if it
                 // could be seen. The case therefore proves that a covered text is exempt from the
                 // cut check as well as from the overlap check.
                 f.label(f.root, "tab", "Record, then drag out", {10, 10, 40, 24});
                 auto& chooser = f.add<Overlay>(f.root, {0, 0, 400, 300}, true);
                 f.label(chooser, "question", "How do you want to bring audio in?", {10, 10, 300, 24});
             },
             {}},
    FaceCase{"texts under a panel that does not say it paints its whole box",
             [](Face& f) {
                 // Wide enough for its text, so that the overlap is what the case is about.
                 f.label(f.root, "tab", "Record", {10, 10, 100, 24});
                 auto& chooser = f.add<Overlay>(f.root, {0, 0, 400, 300}, false);
                 chooser.setName("chooser");
                 f.label(chooser, "question", "How do you want to bring audio in?", {10, 10, 300, 24});
             },
             {"tab (juce::Label) in face \"Record\" overlaps question (juce::Label) in chooser"}},
    FaceCase{"a text painted over a panel painted before it",
             [](Face& f) {
                 // Added first, the panel lies behind the label and hides nothing, so the label's
                 // cut text must still be found. Being opaque counts only for what was painted
                 // earlier.
                 f.add<Overlay>(f.root, {0, 0, 400, 100}, true);
                 f.label(f.root, "status", kStatus, {10, 10, 60, 24});
             },
             {"status (juce::Label) in face \"Capturing from Player\" is cut"}},
    FaceCase{"a child outside its parent",
             [](Face& f) {
                 auto& panel = f.add<juce::Component>(f.root, {0, 0, 200, 100});
                 panel.setName("panel");
                 // The button reaches x 250 and y 120 in a panel of 200 x 100, yet it is well
                 // inside the 400 x 300 face. The fault comes from comparing a child with its
                 // direct parent. `setName` changes the name alone; the button's text remains
                 // "Stop".
                 f.add<juce::TextButton>(panel, {150, 80, 100, 40}, "Stop").setName("stopButton");
             },
             {"stopButton (juce::TextButton) in panel lies outside panel (juce::Component) in face: "
              "it is at (150, 80, 100 x 40)"}},
    FaceCase{"a child outside the window",
             [](Face& f) { f.label(f.root, "footer", "Email support", {10, 290, 200, 20}); },
             {"footer (juce::Label) in face lies outside face (juce::Component)"}},
    FaceCase{"hidden parts are not looked at",
             [](Face& f) {
                 // Each of the two would be a fault if visible: this one is too narrow for its
                 // text, and the next ends at y 310 in a face 300 high. `add` makes parts visible,
                 // so they are hidden afterwards.
                 f.label(f.root, "error", "The output device went away", {0, 0, 30, 20}).setVisible(false);
                 f.label(f.root, "below", "Below the window", {0, 290, 100, 20}).setVisible(false);
             },
             {}},
    FaceCase{"a viewport's content is larger than the viewport",
             [](Face& f) {
                 auto& content = f.scrolledContent();
                 for (int row = 0; row < 10; ++row) {
                     // The last row ends at y 380, inside the 400 px content. Rows from the fourth
                     // on start below the viewport's 100 px, but scrolling reaches them, so they
                     // are no fault.
                     f.label(content, "row", "Row " + juce::String(row), {0, row * 40, 150, 20});
                 }
             },
             {}},
    FaceCase{"a child outside the scrolled content",
             [](Face& f) { f.label(f.scrolledContent("takes"), "lastRow", "Take 9", {0, 390, 150, 20}); },
             {"lastRow (juce::Label) in takes lies outside takes (juce::Component)"}},
    FaceCase{"a text scrolled out of view does not overlap what lies there",
             [](Face& f) {
                 // At y 120 the row is below the 100 px the viewport shows. The label added next
                 // has the same place and text in the face, so ignoring the viewport's clipping
                 // would report an overlap.
                 f.label(f.scrolledContent(), "hiddenRow", "Take 7", {0, 120, 150, 20});
                 f.label(f.root, "below", "Take 7", {0, 120, 150, 20});
             },
             {}},
    FaceCase{"a hyperlink in its own font too wide for its box",
             [](Face& f) {
                 auto& link = f.add<juce::HyperlinkButton>(f.root, {10, 10, 70, 24}, "Email support",
                                                           juce::URL("mailto:help@example.org"));
                 link.setName("supportLink");
                 // The `false` stops JUCE from fitting the font to the button's height. The font
                 // stays at 20 px, the size the expected message quotes.
                 link.setFont(juce::Font(20.0f), false, juce::Justification::centredLeft);
             },
             {"supportLink (juce::HyperlinkButton) in face \"Email support\" is cut", "(20 px)"}},
    FaceCase{"a hyperlink that fits",
             [](Face& f) {
                 auto& link = f.add<juce::HyperlinkButton>(f.root, {10, 10, 300, 24}, "Email support",
                                                           juce::URL("mailto:help@example.org"));
                 link.setFont(juce::Font(14.0f), false, juce::Justification::centredRight);
             },
             {}},
    FaceCase{"a text button too narrow",
             [](Face& f) { f.add<juce::TextButton>(f.root, {10, 10, 40, 24}, "Start Daemon").setName("startDaemon"); },
             {"startDaemon (juce::TextButton) in face \"Start Daemon\" is shrunk"}},
    FaceCase{"a toggle too narrow",
             [](Face& f) {
                 // The tick box takes part of the 90 px, leaving the text less than the button's
                 // width. JUCE draws this text fitted, so the fault is a shrunk font and not a
                 // cut.
                 f.add<juce::ToggleButton>(f.root, {10, 10, 90, 24}, "Show the floating recorder")
                     .setName("overlayToggle");
             },
             {"overlayToggle (juce::ToggleButton) in face \"Show the floating recorder\" is shrunk"}}),
    test::caseName<FaceCase>);

// --- The record the paint routines fill ---------------------------------------------------------

class PaintedTextRecord : public testing::Test {
protected:
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    // Declared after `juce`, so it is made once JUCE runs and destroyed before JUCE shuts down.
    // The half pixel in the font height would show if the record rounded it.
    PaintsText painter{"Record", juce::Rectangle<float>(4, 2, 80, 20), 14.5f};

    // The painter needs a size, since JUCE returns an empty image for an empty area without
    // calling `paint`.
    void SetUp() override { painter.setBounds(0, 0, 100, 24); }
    // Paints at once into an image that is thrown away, so no window or display is needed.
    void paint() { painter.createComponentSnapshot(painter.getLocalBounds()); }
};

TEST_F(PaintedTextRecord, NothingIsNotedUnlessATestTurnsItOn) {
    paint();
    EXPECT_EQ(picker::recordedPaintedTexts(painter), nullptr);

    // Turning the recording on gives an empty record, which differs from the null of a component
    // that is not recorded.
    picker::recordPaintedTexts(painter, true);
    ASSERT_NE(picker::recordedPaintedTexts(painter), nullptr);
    EXPECT_TRUE(picker::recordedPaintedTexts(painter)->empty());
    paint();
    const auto& noted = *picker::recordedPaintedTexts(painter);
    // An ASSERT, because the lines below read `noted[0]` and must not run on an empty list.
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].text, "Record");
    EXPECT_EQ(noted[0].area, juce::Rectangle<float>(4, 2, 80, 20));
    EXPECT_FLOAT_EQ(noted[0].font.getHeight(), 14.5f);
    EXPECT_EQ(noted[0].layout, picker::PaintedText::Layout::singleLine);

    picker::recordPaintedTexts(painter, false);
    // Painting again while the recording is off checks that `paintText` does not start a record by
    // itself.
    paint();
    EXPECT_EQ(picker::recordedPaintedTexts(painter), nullptr);
}

TEST_F(PaintedTextRecord, TheCheckLeavesTheRecordingOffAndNamesTheFace) {
    juce::Component window;
    // Half as wide as the painter, which `SetUp` made 100 px wide, so the painter sticks out by 50
    // px and the face fails. The window has no name, and the message uses its type instead.
    window.setBounds(0, 0, 50, 24);
    painter.setName("recordButton");
    window.addAndMakeVisible(painter);

    const auto result = faceFits("editor, recording, 50 wide", window);
    EXPECT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("the face \"editor, recording, 50 wide\" (50 x 24)"), std::string::npos) << message;
    EXPECT_NE(message.find("recordButton (test::PaintsText) in juce::Component lies outside"), std::string::npos)
        << message;
    // The recording must be off again for the child as well as the root, even though the check
    // found a fault.
    EXPECT_EQ(picker::recordedPaintedTexts(painter), nullptr);
    EXPECT_EQ(picker::recordedPaintedTexts(window), nullptr);
}

} // namespace
} // namespace quavermint::test
