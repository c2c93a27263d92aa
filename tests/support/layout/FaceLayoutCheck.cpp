/*
 * Finds texts and widgets that do not fit in a JUCE component tree and reports them as readable
 * sentences. The face is first painted off screen with recording on, so that the picker's paint
 * routines note their texts; for a component without notes, the text of a standard JUCE widget is
 * rebuilt from its look-and-feel. A walk from parent to child then lays each text out again,
 * compares the glyphs with the box and the component, and collects the opaque areas. Only after
 * the walk are hidden texts dropped and overlaps looked for, because a cover may come later in the
 * painting order than the text it hides.
 */
#include "support/layout/FaceLayoutCheck.h"

#include "app/picker/PaintedTexts.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <typeinfo>

namespace quavermint::test {
namespace {

using picker::PaintedText;
using picker::TextCut;

// JUCE lets a line run one pixel past its box before it cuts a glyph (addCurtailedLineOfText), so
// the check gives every edge that pixel too; two texts overlap once they share more than it.
constexpr float kSlack = 1.0f;

// --- Names in the messages ----------------------------------------------------------------------

std::string typeName(const juce::Component& component) {
    // Through a reference, typeid gives the type of the actual object, not juce::Component. The
    // demangled string is allocated with malloc, hence std::free as the deleter; when demangling
    // fails, the raw name is used.
    const char* mangled = typeid(component).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    for (const std::string noise : {"quavermint::", "(anonymous namespace)::"}) {
        for (auto at = name.find(noise); at != std::string::npos; at = name.find(noise)) {
            name.erase(at, noise.size());
        }
    }
    return name;
}

std::string nameOf(const juce::Component& component) {
    juce::String name = component.getName();
    if (name.isEmpty()) {
        name = component.getComponentID();
    }
    return name.toStdString();
}

// "name (type) in parent": the parent tells apart the unnamed widgets of a face.
std::string describe(const juce::Component& component) {
    const std::string name = nameOf(component);
    std::string out = name.empty() ? typeName(component) : name + " (" + typeName(component) + ")";
    if (const auto* parent = component.getParentComponent()) {
        const std::string parentName = nameOf(*parent);
        out += " in " + (parentName.empty() ? typeName(*parent) : parentName);
    }
    return out;
}

std::string quoted(const juce::String& text) {
    // Line breaks are shown as a backslash and an n, so each fault stays on one line. Longer texts
    // keep 69 characters plus three dots, 72 in all.
    juce::String shown = text.replace("\r", "").replace("\n", "\\n");
    if (shown.length() > 72) {
        shown = shown.substring(0, 69) + "...";
    }
    return "\"" + shown.toStdString() + "\"";
}

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
    std::string out = text;
    // Whole numbers lose their decimal: 12.0 is printed as "12", 12.5 stays "12.5".
    if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) {
        out.erase(out.size() - 2);
    }
    return out;
}

std::string box(juce::Rectangle<float> r) {
    return "(" + number(r.getX()) + ", " + number(r.getY()) + ", " + number(r.getWidth()) + " x " +
           number(r.getHeight()) + ")";
}

std::string fontName(const juce::Font& font) {
    std::string out = number(font.getHeight()) + " px";
    if (font.isBold()) {
        out += " bold";
    }
    return out;
}

// --- JUCE's own layout of a text ----------------------------------------------------------------

// The characters that leave ink, in order (what a cut or an ellipsis changes).
juce::String inkOf(const juce::String& text) {
    // Blanks are left out because fitting a text may drop them at the ends or where a line breaks,
    // which is no cut. A lost letter or an added ellipsis does change the result.
    juce::String ink;
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const juce::juce_wchar c = p.getAndAdvance();
        if (!juce::CharacterFunctions::isWhitespace(c)) {
            ink += juce::String::charToString(c);
        }
    }
    return ink;
}

juce::String inkOf(const juce::GlyphArrangement& glyphs) {
    juce::String ink;
    for (const auto& glyph : glyphs) {
        if (!glyph.isWhitespace() && !juce::CharacterFunctions::isWhitespace(glyph.getCharacter())) {
            ink += juce::String::charToString(glyph.getCharacter());
        }
    }
    return ink;
}

// What measuring one text found: where its glyphs show (in its component) and what is wrong.
struct Measured {
    juce::Rectangle<float> shown;
    std::vector<std::string> faults;
};

bool outside(juce::Rectangle<float> inner, juce::Rectangle<float> outer) {
    // Each edge is tested on its own with the slack: for a box whose right edge is at 100, glyphs
    // ending at 101 pass and glyphs ending at 101.5 do not.
    return inner.getX() < outer.getX() - kSlack || inner.getY() < outer.getY() - kSlack ||
           inner.getRight() > outer.getRight() + kSlack || inner.getBottom() > outer.getBottom() + kSlack;
}

void checkInsideItsBox(const PaintedText& text, Measured& out) {
    // A text that leaves no glyphs with ink has an empty rectangle and cannot run past anything.
    if (!out.shown.isEmpty() && outside(out.shown, text.area)) {
        out.faults.push_back("runs past its box: its glyphs cover " + box(out.shown) + ", the box is " +
                             box(text.area) + " (font " + fontName(text.font) + ")");
    }
}

Measured measureLine(const PaintedText& text) {
    Measured out;
    juce::GlyphArrangement whole;
    whole.addLineOfText(text.font, text.text, 0.0f, 0.0f);
    // The line starts at x = 0, so the right edge of its bounding box is the width it needs. The
    // count of -1 takes in every glyph, and false leaves blanks out.
    const float needed = whole.getBoundingBox(0, -1, false).getRight();

    juce::GlyphArrangement shown;
    // Laid out at the origin with the box's width as its limit, then moved into the box by the
    // justification. The order matters: justifying needs the glyphs that are left after the cut.
    shown.addCurtailedLineOfText(text.font, text.text, 0.0f, 0.0f, text.area.getWidth(), text.cut == TextCut::ellipsis);
    shown.justifyGlyphs(0, shown.getNumGlyphs(), text.area.getX(), text.area.getY(), text.area.getWidth(),
                        text.area.getHeight(), text.justification);
    out.shown = shown.getBoundingBox(0, -1, false);
    // Only a text that must never be cut is judged here. One that may end in an ellipsis still
    // goes through the box check below.
    if (text.cut == TextCut::never && inkOf(shown) != inkOf(text.text)) {
        out.faults.push_back("is cut: it needs " + number(needed) + " px in its font (" + fontName(text.font) +
                             "), its box is " + number(text.area.getWidth()) + " px wide");
    }
    checkInsideItsBox(text, out);
    return out;
}

Measured measureFitted(const PaintedText& text) {
    Measured out;
    juce::GlyphArrangement shown;
    shown.addFittedText(text.font, text.text, text.area.getX(), text.area.getY(), text.area.getWidth(),
                        text.area.getHeight(), text.justification, text.maximumLines, text.minimumHorizontalScale);
    out.shown = shown.getBoundingBox(0, -1, false);
    if (text.cut == TextCut::never && inkOf(shown) != inkOf(text.text)) {
        juce::GlyphArrangement whole;
        whole.addLineOfText(text.font, text.text.trim(), 0.0f, 0.0f);
        out.faults.push_back("is cut: it needs " + number(whole.getBoundingBox(0, -1, false).getRight()) +
                             " px in its font (" + fontName(text.font) + ") and may take " +
                             std::to_string(text.maximumLines) + " line(s), its box is " + box(text.area));
    }
    // To fit more lines into the box, addFittedText may choose a smaller font, which shows in the
    // height of the glyphs. Squeezing them horizontally leaves the height alone, so it is not
    // reported here. The 0.01 absorbs rounding.
    float smallest = text.font.getHeight();
    for (const auto& glyph : shown) {
        if (!glyph.isWhitespace()) {
            smallest = std::min(smallest, glyph.getBounds().getHeight());
        }
    }
    if (smallest < text.font.getHeight() - 0.01f) {
        out.faults.push_back("is shrunk from " + fontName(text.font) + " to " + number(smallest) +
                             " px to fit its box " + box(text.area));
    }
    checkInsideItsBox(text, out);
    return out;
}

Measured measureWrapped(const PaintedText& text) {
    Measured out;
    juce::TextLayout layout;
    // A box narrower than one pixel is laid out as if it were one pixel wide.
    layout.createLayout(text.attributed, std::max(1.0f, text.area.getWidth()));
    // The layout as a whole is placed in the box by the justification; its lines have positions
    // relative to that corner.
    const auto origin =
        text.justification.appliedToRectangle(juce::Rectangle<float>(layout.getWidth(), layout.getHeight()), text.area)
            .getPosition();
    for (const auto& line : layout) {
        // The union starts from an empty rectangle, which JUCE ignores, so the point (0, 0) is not
        // drawn into the result.
        out.shown = out.shown.getUnion(line.getLineBounds() + origin);
    }
    // Too many lines are reported once, by height. The box check runs only otherwise, as it would
    // name the same overflow a second time.
    if (layout.getHeight() > text.area.getHeight() + kSlack) {
        out.faults.push_back("does not fit its box: its " + std::to_string(layout.getNumLines()) + " line(s) need " +
                             number(layout.getHeight()) + " px, the box " + box(text.area) + " has " +
                             number(text.area.getHeight()));
    } else {
        checkInsideItsBox(text, out);
    }
    return out;
}

Measured measure(const PaintedText& text) {
    // Without width or height there is nothing to lay out. The result keeps an empty glyph area,
    // so such a text is reported here but takes no part in the search for overlaps.
    if (text.area.getWidth() <= 0.0f || text.area.getHeight() <= 0.0f) {
        Measured out;
        out.faults.push_back("has no room: its box is " + box(text.area));
        return out;
    }
    switch (text.layout) {
    case PaintedText::Layout::singleLine:
        return measureLine(text);
    case PaintedText::Layout::fitted:
        return measureFitted(text);
    case PaintedText::Layout::wrapped:
        return measureWrapped(text);
    }
    return {};
}

// --- The texts of JUCE's own widgets, as their look-and-feel draws them -------------------------

TextCut cutOf(const juce::Component& widget) {
    return picker::isTextCutAllowed(widget) ? TextCut::ellipsis : TextCut::never;
}

std::optional<PaintedText> labelText(juce::Label& label) {
    // A label drawn in a transparent colour shows nothing (a message box's copy of its text for
    // screen readers).
    if (label.isBeingEdited() || label.getText().isEmpty() ||
        label.findColour(juce::Label::textColourId).isTransparent()) {
        return std::nullopt;
    }
    // LookAndFeel_V2::drawLabel, which every look of ours keeps.
    auto& look = dynamic_cast<juce::Label::LookAndFeelMethods&>(label.getLookAndFeel());
    PaintedText text;
    text.layout = PaintedText::Layout::fitted;
    text.text = label.getText();
    text.font = look.getLabelFont(label);
    const auto area = look.getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    text.area = area.toFloat();
    text.justification = label.getJustificationType();
    // As many lines as fit whole into the height, but at least one: 40 px with a 15 px font gives
    // 2, and 10 px still gives 1.
    text.maximumLines = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / text.font.getHeight()));
    text.minimumHorizontalScale = label.getMinimumHorizontalScale();
    text.cut = cutOf(label);
    return text;
}

std::optional<PaintedText> textButtonText(juce::TextButton& button) {
    if (button.getButtonText().isEmpty()) {
        return std::nullopt;
    }
    // LookAndFeel_V2::drawButtonText.
    auto& look = dynamic_cast<juce::TextButton::LookAndFeelMethods&>(button.getLookAndFeel());
    PaintedText text;
    text.layout = PaintedText::Layout::fitted;
    text.text = button.getButtonText();
    text.font = look.getTextButtonFont(button, button.getHeight());
    // For a free button of 100 x 24 with a 15 px font, yIndent is min(4, 7) = 4, cornerSize 12 and
    // fontHeight 9, so each side is indented by min(9, 2 + 12 / 2) = 8 and the text gets 84 x 16.
    // A side connected to a neighbour is indented by only 2 + 12 / 4 = 5. These sums must match
    // the look-and-feel, or the check measures a box that is not the one drawn in.
    const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
    const int cornerSize = std::min(button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(text.font.getHeight() * 0.6f);
    const int leftIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    text.area = juce::Rectangle<int>(leftIndent, yIndent, button.getWidth() - leftIndent - rightIndent,
                                     button.getHeight() - yIndent * 2)
                    .toFloat();
    text.justification = juce::Justification::centred;
    text.maximumLines = 2;
    // Zero does not mean that any squeeze is allowed: JUCE then takes its default minimum scale.
    text.minimumHorizontalScale = 0.0f;
    text.cut = cutOf(button);
    return text;
}

std::optional<PaintedText> toggleButtonText(juce::ToggleButton& button) {
    if (button.getButtonText().isEmpty()) {
        return std::nullopt;
    }
    // LookAndFeel_V4::drawToggleButton (V2 leaves 5 pixels after the tick instead of 10).
    const bool v4 = dynamic_cast<juce::LookAndFeel_V4*>(&button.getLookAndFeel()) != nullptr;
    // A button of 100 x 16 gets a 12 px font and a tick 13.2 px wide. Its text then starts at 13 +
    // 10 = 23 with the V4 look, or at 18 otherwise, and ends 2 px before the right edge.
    const float fontSize = std::min(15.0f, static_cast<float>(button.getHeight()) * 0.75f);
    const float tickWidth = fontSize * 1.1f;
    PaintedText text;
    text.layout = PaintedText::Layout::fitted;
    text.text = button.getButtonText();
    text.font = juce::Font(fontSize);
    const int textLeft = juce::roundToInt(tickWidth) + (v4 ? 10 : 5);
    text.area = button.getLocalBounds().withTrimmedLeft(textLeft).withTrimmedRight(2).toFloat();
    text.justification = juce::Justification::centredLeft;
    text.maximumLines = 10;
    text.minimumHorizontalScale = 0.0f;
    text.cut = cutOf(button);
    return text;
}

// A software renderer that notes the font and place of every glyph it draws: a hyperlink keeps its
// font to itself, so the check paints the link and reads the font off the glyphs.
class GlyphSpy final : public juce::LowLevelGraphicsSoftwareRenderer {
public:
    struct Glyph {
        juce::Font font;
        juce::Point<float> baseline;
    };

    explicit GlyphSpy(const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer(image) {}

    void drawGlyph(int glyphNumber, const juce::AffineTransform& transform) override {
        // The translation of the transform is where the glyph's baseline starts. The link is
        // painted alone into an image of its own size, so this is already in the link's
        // coordinates.
        glyphs.push_back({getFont(), {transform.getTranslationX(), transform.getTranslationY()}});
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph(glyphNumber, transform);
    }

    std::vector<Glyph> glyphs;
};

std::optional<PaintedText> hyperlinkText(juce::HyperlinkButton& link) {
    if (link.getButtonText().isEmpty() || link.getWidth() <= 0 || link.getHeight() <= 0) {
        return std::nullopt;
    }
    juce::Image image(juce::Image::ARGB, link.getWidth(), link.getHeight(), true);
    GlyphSpy spy(image);
    {
        // With true, the link's own alpha is ignored, so a faded link is painted like a solid one.
        juce::Graphics g(spy);
        link.paintEntireComponent(g, true);
    }
    // HyperlinkButton::paintButton: one line in its bounds less a pixel each side, centred
    // vertically, with an ellipsis; its horizontal justification is the one that puts the first
    // glyph where the link drew it.
    PaintedText text;
    text.layout = PaintedText::Layout::singleLine;
    text.text = link.getButtonText();
    // When nothing was drawn, the font is estimated from the height (20 px gives 14 px) and the
    // justification stays centred.
    text.font = spy.glyphs.empty() ? juce::Font(static_cast<float>(link.getHeight()) * 0.7f) : spy.glyphs.front().font;
    text.area = link.getLocalBounds().reduced(1, 0).toFloat();
    text.justification = juce::Justification::centred;
    text.cut = cutOf(link);
    if (!spy.glyphs.empty()) {
        // Each candidate lays the line out as the link would and compares its first inked glyph
        // with the first one recorded. In a box from 1 to 99, a text 40 px wide starts at 1, 30 or
        // 59, which tells the three apart. When the text fills the box, several may match; the
        // last one wins, and the glyphs land in nearly the same place whichever it is.
        for (const auto horizontal : {juce::Justification::left, juce::Justification::horizontallyCentred,
                                      juce::Justification::right}) {
            const juce::Justification candidate(horizontal | juce::Justification::verticallyCentred);
            juce::GlyphArrangement glyphs;
            glyphs.addCurtailedLineOfText(text.font, text.text, 0.0f, 0.0f, text.area.getWidth(), true);
            glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), text.area.getX(), text.area.getY(), text.area.getWidth(),
                                 text.area.getHeight(), candidate);
            for (const auto& glyph : glyphs) {
                if (!glyph.isWhitespace()) {
                    if (std::abs(glyph.getLeft() - spy.glyphs.front().baseline.x) < 0.5f) {
                        text.justification = candidate;
                    }
                    break;
                }
            }
        }
    }
    return text;
}

// Recorded texts take precedence, even for a label or a button, because they are what the paint
// routine really drew. Without any, the widget's type decides how its text is rebuilt; a component
// of another type counts as having no text.
std::vector<PaintedText> textsOf(juce::Component& component) {
    if (const auto* painted = picker::recordedPaintedTexts(component); painted != nullptr && !painted->empty()) {
        return *painted;
    }
    std::optional<PaintedText> text;
    if (auto* label = dynamic_cast<juce::Label*>(&component)) {
        text = labelText(*label);
    } else if (auto* link = dynamic_cast<juce::HyperlinkButton*>(&component)) {
        text = hyperlinkText(*link);
    } else if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&component)) {
        text = toggleButtonText(*toggle);
    } else if (auto* button = dynamic_cast<juce::TextButton*>(&component)) {
        text = textButtonText(*button);
    }
    if (text) {
        return {*text};
    }
    return {};
}

// --- The walk over the face ---------------------------------------------------------------------

// A text as it shows: its component (and where that comes in the painting order), what is wrong
// with it, and where its glyphs are in the face's coordinates, cut to what the component's
// ancestors leave visible.
struct ShownText {
    const juce::Component* owner;
    int paintOrder;
    juce::String text;
    std::vector<std::string> faults;
    juce::Rectangle<float> area;
};

// A component that declares it paints every pixel of its bounds (Component::setOpaque): whatever
// was painted before it there is hidden.
struct Cover {
    int paintOrder;
    // In the face's coordinates and already cut to the visible part, so an opaque component that
    // its ancestors clip hides no more than it really paints.
    juce::Rectangle<float> area;
};

// The content a viewport scrolls is meant to be larger than the viewport.
bool isScrolledContent(const juce::Component& component) {
    // A viewport keeps its content in an inner holder component, so the viewport is the
    // grandparent of the content.
    const auto* holder = component.getParentComponent();
    const auto* viewport =
        holder != nullptr ? dynamic_cast<const juce::Viewport*>(holder->getParentComponent()) : nullptr;
    return viewport != nullptr && viewport->getViewedComponent() == &component;
}

// Serves for a single run: the paint counter, texts, covers and faults build up during the walk
// and are not reset.
class FaceWalk {
public:
    explicit FaceWalk(juce::Component& root) : root(root) {}

    std::vector<std::string> run() {
        visit(root, root.getLocalBounds().toFloat());
        // Needs the finished walk, since a component visited later may cover a text. Faults of
        // hidden texts are dropped here, while children outside their parent were already reported
        // during the walk, hidden or not.
        for (const auto& text : texts) {
            if (!hidden(text, text.area)) {
                faults.insert(faults.end(), text.faults.begin(), text.faults.end());
            }
        }
        findOverlaps();
        return faults;
    }

private:
    // Components are painted parent first, then children back to front: the order of this walk.
    void visit(juce::Component& component, juce::Rectangle<float> clip) {
        // Numbered on the way down: the root is 0, its first child 1, that child's own child 2,
        // and the root's second child 3. If the last one is opaque, it can hide texts of 1 and 2.
        const int order = nextPaintOrder++;
        const auto inFace = root.getLocalArea(&component, component.getLocalBounds().toFloat());
        const auto visible = clip.getIntersection(inFace);
        // The root is left out because nothing is painted before it.
        if (&component != &root && component.isOpaque() && !visible.isEmpty()) {
            covers.push_back({order, visible});
        }
        for (const auto& text : textsOf(component)) {
            texts.push_back(shown(component, order, visible, text));
        }
        for (auto* child : component.getChildren()) {
            // An invisible child is skipped together with everything below it.
            if (!child->isVisible()) {
                continue;
            }
            // Bounds are whole pixels here, so this test has no slack.
            if (!isScrolledContent(*child) && !component.getLocalBounds().contains(child->getBounds())) {
                faults.push_back(describe(*child) + " lies outside " + describe(component) + ": it is at " +
                                 box(child->getBounds().toFloat()) + ", its parent is " +
                                 box(component.getLocalBounds().toFloat()));
            }
            // Passing on the visible part, not the full bounds, makes the clipping add up over all
            // ancestors.
            visit(*child, visible);
        }
    }

    ShownText shown(const juce::Component& component, int order, juce::Rectangle<float> visible,
                    const PaintedText& text) const {
        const Measured measured = measure(text);
        const std::string who = describe(component) + " " + quoted(text.text) + " ";
        ShownText out{&component, order, text.text, {}, {}};
        for (const auto& fault : measured.faults) {
            out.faults.push_back(who + fault);
        }
        // A separate test from the one against the box, because the box itself may reach beyond
        // the component.
        const auto local = component.getLocalBounds().toFloat();
        if (!measured.shown.isEmpty() && outside(measured.shown, local)) {
            out.faults.push_back(who + "runs past its component: its glyphs cover " + box(measured.shown) +
                                 ", the component is " + box(local));
        }
        // Glyphs scrolled or clipped out of view must not count as overlapping, so only their
        // visible part is kept.
        out.area = root.getLocalArea(&component, measured.shown).getIntersection(visible);
        return out;
    }

    // Whether `area` of the text lies under one component painted after the text's own.
    bool hidden(const ShownText& text, juce::Rectangle<float> area) const {
        // An empty area, as with a text that has no room or is wholly clipped away, counts as not
        // hidden; otherwise its faults would be lost.
        if (area.isEmpty()) {
            return false;
        }
        for (const auto& cover : covers) {
            // The order must be strictly later, so an opaque component does not hide its own text.
            // Two covers that each take half of the area do not count as hiding it.
            if (cover.paintOrder > text.paintOrder && cover.area.contains(area)) {
                return true;
            }
        }
        return false;
    }

    void findOverlaps() {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Starting at i + 1 compares each pair once, including two texts of the same
            // component.
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                const auto common = texts[i].area.getIntersection(texts[j].area);
                // The shared part must exceed the slack in both directions: 20 x 0.8 px is let
                // through, 20 x 3 px is not. Asking whether just this part is hidden, not the
                // whole text, lets a cover over the crossing alone settle the matter.
                if (common.getWidth() > kSlack && common.getHeight() > kSlack && !hidden(texts[i], common) &&
                    !hidden(texts[j], common)) {
                    faults.push_back(describe(*texts[i].owner) + " " + quoted(texts[i].text) + " overlaps " +
                                     describe(*texts[j].owner) + " " + quoted(texts[j].text) + " in " + box(common));
                }
            }
        }
    }

    juce::Component& root;
    int nextPaintOrder = 0;
    std::vector<ShownText> texts;
    std::vector<Cover> covers;
    std::vector<std::string> faults;
};

// Paints the face once with every component's recording on, so that the texts our paint routines
// draw are noted; the recording is off again when this goes.
class RecordedPaint {
public:
    explicit RecordedPaint(juce::Component& root) {
        collect(root, all);
        for (auto& component : all) {
            picker::recordPaintedTexts(*component, true);
            // A component that buffers its painting would be drawn from the stored image without
            // its paint routine running, and no text would be noted.
            if (auto* cached = component->getCachedComponentImage()) {
                cached->invalidateAll();
            }
        }
        // The image is thrown away; what counts is that the paint routines run. Empty bounds would
        // give no image to paint into.
        if (!root.getLocalBounds().isEmpty()) {
            root.createComponentSnapshot(root.getLocalBounds(), true, 1.0f);
        }
    }
    ~RecordedPaint() {
        for (auto& component : all) {
            // The safe pointer turns null when its component was deleted in the meantime.
            if (component != nullptr) {
                picker::recordPaintedTexts(*component, false);
            }
        }
    }
    RecordedPaint(const RecordedPaint&) = delete;
    RecordedPaint& operator=(const RecordedPaint&) = delete;

private:
    std::vector<juce::Component::SafePointer<juce::Component>> all;

    static void collect(juce::Component& component, std::vector<juce::Component::SafePointer<juce::Component>>& out) {
        out.emplace_back(&component);
        for (auto* child : component.getChildren()) {
            collect(*child, out);
        }
    }
};

} // namespace

std::vector<std::string> layoutFaults(juce::Component& root) {
    // Has to outlive the walk on the next line, which reads the recorded texts; recording is
    // switched off only on return.
    const RecordedPaint painted(root);
    return FaceWalk(root).run();
}

testing::AssertionResult faceFits(const std::string& face, juce::Component& root) {
    const auto faults = layoutFaults(root);
    if (faults.empty()) {
        return testing::AssertionSuccess();
    }
    auto failure = testing::AssertionFailure();
    failure << "the face \"" << face << "\" (" << root.getWidth() << " x " << root.getHeight() << ") has "
            << faults.size() << " layout fault(s):";
    // Lists every fault in one failure, so a single test run shows all there is to correct on the
    // face.
    for (const auto& fault : faults) {
        failure << "\n  - " << fault;
    }
    return failure;
}

} // namespace quavermint::test
