#pragma once

// The texts our own paint routines draw, kept where a layout check can measure them. Recording is
// off unless a test turns it on for a component; then each text that component's paint routines
// draw through paintText, paintFittedText or paintTextLayout is noted with its box (in the
// component's coordinates), its font and how it was laid out. Off, a note costs one look-up among
// the component's properties. Message thread only, like painting. The application and the plug-in
// both draw through it, so it lives in the library they share.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace quavermint::picker {

// Whether the design lets a text end in an ellipsis when its box is too small: only names that
// people or other programs choose (a take, a device, an application, a folder), whose length has
// no bound. Every other text must fit whole at every size its face can take.
enum class TextCut { never, ellipsis };

// One text as a paint routine drew it.
struct PaintedText {
    enum class Layout {
        singleLine, // Graphics::drawText
        fitted,     // Graphics::drawFittedText: squeezed down to minimumHorizontalScale, then lines
        wrapped,    // juce::TextLayout: word-wrapped to the box's width, as many lines as it takes
    };
    Layout layout = Layout::singleLine;
    juce::String text;
    juce::AttributedString attributed; // wrapped only
    juce::Rectangle<float> area;
    juce::Font font;
    juce::Justification justification{juce::Justification::centredLeft};
    int maximumLines = 1;
    float minimumHorizontalScale = 1.0f; // fitted; 0 is JUCE's default squeeze
    TextCut cut = TextCut::never;
};

// For tests: starts (with no texts noted) or stops recording the texts `component` paints.
void recordPaintedTexts(juce::Component& component, bool on);
// The texts noted since recording started or the list was last cleared; null while not recording.
std::vector<PaintedText>* recordedPaintedTexts(juce::Component& component);

// Marks a JUCE widget of ours (a label, a button) whose text is a name the design shortens with an
// ellipsis (see TextCut); the layout check reads the mark.
void allowTextCut(juce::Component& widget);
bool isTextCutAllowed(const juce::Component& widget);

// For paint routines: each draws exactly as the Graphics call of the same name, in the current
// font, and notes the text when `painter` is recording.
void paintText(juce::Graphics& g, juce::Component& painter, const juce::String& text, juce::Rectangle<float> area,
               juce::Justification justification, bool useEllipsesIfTooBig, TextCut cut = TextCut::never);
void paintText(juce::Graphics& g, juce::Component& painter, const juce::String& text, juce::Rectangle<int> area,
               juce::Justification justification, bool useEllipsesIfTooBig, TextCut cut = TextCut::never);
void paintText(juce::Graphics& g, juce::Component& painter, const juce::String& text, int x, int y, int width,
               int height, juce::Justification justification, bool useEllipsesIfTooBig, TextCut cut = TextCut::never);
void paintFittedText(juce::Graphics& g, juce::Component& painter, const juce::String& text, juce::Rectangle<int> area,
                     juce::Justification justification, int maximumLines, float minimumHorizontalScale = 0.0f,
                     TextCut cut = TextCut::never);
void paintFittedText(juce::Graphics& g, juce::Component& painter, const juce::String& text, int x, int y, int width,
                     int height, juce::Justification justification, int maximumLines,
                     float minimumHorizontalScale = 0.0f, TextCut cut = TextCut::never);
// A word-wrapped text: lays it out to the box's width and draws it there.
void paintTextLayout(juce::Graphics& g, juce::Component& painter, const juce::AttributedString& text,
                     juce::Rectangle<float> area);

} // namespace quavermint::picker
