/*
 * Draws text through JUCE and, for a component set to record, keeps a list of what was drawn and
 * with which settings. Switching recording on stores a log object in the component's properties;
 * each paint function draws first, then looks for that log on the painter and appends an entry.
 * Entries pile up over repaints until the list's reader clears it or recording is switched again.
 * A second property marks widgets whose text may be cut; the drawing code does not consult it.
 */
#include "app/picker/PaintedTexts.h"

#include <algorithm>
#include <limits>

namespace quavermint::picker {
namespace {

// The list of one recording component, held in its properties (so nothing outlives it).
class PaintedTextLog final : public juce::ReferenceCountedObject {
public:
    std::vector<PaintedText> texts;
};

const juce::Identifier& logKey() {
    static const juce::Identifier key("quavermint.paintedTexts");
    return key;
}

const juce::Identifier& cutKey() {
    static const juce::Identifier key("quavermint.textCutAllowed");
    return key;
}

void note(juce::Component& painter, PaintedText&& text) {
    if (auto* log = recordedPaintedTexts(painter)) {
        log->push_back(std::move(text));
    }
}

// Asked before an entry is built, so a component that is not recording costs one property lookup
// and no copies of text or font.
bool recording(const juce::Component& painter) {
    return painter.getProperties().contains(logKey());
}

} // namespace

void recordPaintedTexts(juce::Component& component, bool on) {
    if (on) {
        // A new log replaces any earlier one, so switching on twice starts with an empty list. The
        // property holds the reference that keeps the log alive.
        component.getProperties().set(logKey(), juce::var(new PaintedTextLog()));
    } else {
        component.getProperties().remove(logKey());
    }
}

// The pointer is good while the same log stays in place: switching recording off or on again, or
// destroying the component, deletes the list behind it.
std::vector<PaintedText>* recordedPaintedTexts(juce::Component& component) {
    const juce::var* value = component.getProperties().getVarPointer(logKey());
    if (value == nullptr) {
        return nullptr;
    }
    // The cast gives null when the property holds something other than a log, so that reads as not
    // recording.
    auto* log = dynamic_cast<PaintedTextLog*>(value->getObject());
    return log != nullptr ? &log->texts : nullptr;
}

void allowTextCut(juce::Component& widget) {
    widget.getProperties().set(cutKey(), true);
}

bool isTextCutAllowed(const juce::Component& widget) {
    // The property's presence is what counts; its value is not read, so storing false would still
    // allow the cut.
    return widget.getProperties().contains(cutKey());
}

// The integer overloads end up here, so a text is recorded once whichever overload drew it.
void paintText(juce::Graphics& g, juce::Component& painter, const juce::String& text, juce::Rectangle<float> area,
               juce::Justification justification, bool useEllipsesIfTooBig, TextCut cut) {
    g.drawText(text, area, justification, useEllipsesIfTooBig);
    if (recording(painter)) {
        PaintedText painted;
        painted.layout = PaintedText::Layout::singleLine;
        painted.text = text;
        painted.area = area;
        // Drawing leaves the context's font as it was, so this is the font the text was drawn
        // with.
        painted.font = g.getCurrentFont();
        painted.justification = justification;
        painted.cut = cut;
        note(painter, std::move(painted));
    }
}

void paintText(juce::Graphics& g, juce::Component& painter, const juce::String& text, juce::Rectangle<int> area,
               juce::Justification justification, bool useEllipsesIfTooBig, TextCut cut) {
    paintText(g, painter, text, area.toFloat(), justification, useEllipsesIfTooBig, cut);
}

void paintText(juce::Graphics& g, juce::Component& painter, const juce::String& text, int x, int y, int width,
               int height, juce::Justification justification, bool useEllipsesIfTooBig, TextCut cut) {
    paintText(g, painter, text, juce::Rectangle<int>(x, y, width, height), justification, useEllipsesIfTooBig, cut);
}

void paintFittedText(juce::Graphics& g, juce::Component& painter, const juce::String& text, int x, int y, int width,
                     int height, juce::Justification justification, int maximumLines, float minimumHorizontalScale,
                     TextCut cut) {
    paintFittedText(g, painter, text, juce::Rectangle<int>(x, y, width, height), justification, maximumLines,
                    minimumHorizontalScale, cut);
}

void paintFittedText(juce::Graphics& g, juce::Component& painter, const juce::String& text, juce::Rectangle<int> area,
                     juce::Justification justification, int maximumLines, float minimumHorizontalScale, TextCut cut) {
    // JUCE may wrap the text or squeeze it down to the minimum scale; the entry keeps the limits
    // asked for, not the outcome.
    g.drawFittedText(text, area, justification, maximumLines, minimumHorizontalScale);
    if (recording(painter)) {
        PaintedText painted;
        painted.layout = PaintedText::Layout::fitted;
        painted.text = text;
        painted.area = area.toFloat();
        painted.font = g.getCurrentFont();
        painted.justification = justification;
        painted.maximumLines = maximumLines;
        painted.minimumHorizontalScale = minimumHorizontalScale;
        painted.cut = cut;
        note(painter, std::move(painted));
    }
}

void paintTextLayout(juce::Graphics& g, juce::Component& painter, const juce::AttributedString& text,
                     juce::Rectangle<float> area) {
    juce::TextLayout layout;
    // An area of zero or negative width still gets one pixel to wrap in; the entry below keeps the
    // area as given.
    layout.createLayout(text, std::max(1.0f, area.getWidth()));
    layout.draw(g, area);
    if (recording(painter)) {
        PaintedText painted;
        painted.layout = PaintedText::Layout::wrapped;
        painted.text = text.getText();
        // The attributed text carries its own fonts and colours, so the entry's single font is
        // left unset here.
        painted.attributed = text;
        painted.area = area;
        painted.justification = text.getJustification();
        // A wrapped layout has no line limit, which the largest int stands for.
        painted.maximumLines = std::numeric_limits<int>::max();
        note(painter, std::move(painted));
    }
}

} // namespace quavermint::picker
