#pragma once

#include "app/picker/PickerSentence.h"
#include "app/picker/SourcePickerView.h"

#include <functional>
#include <string>
#include <vector>

// The passive pieces of the picker: section strips, the two-segment control, group headers,
// notes, the summary sentence, the footnote and the page that paints the section cards. None
// changes the state it shows: clicks leave through their callback and the picker rebuilds them.

// "System audio" / "Input": a badge with a glyph, title and subtitle, and a switch.
class SourcePickerView::StripHeader final : public juce::Component {
public:
    StripHeader(bool isInput, std::string title, std::string subtitle, bool on, bool enabled, bool showSwitch,
                std::function<void()> onToggle);
    juce::Rectangle<float> switchBounds() const;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

private:
    bool isInput;
    std::string title, subtitle;
    bool on, enabled, showSwitch;
    std::function<void()> onToggle;
};

// "All apps" | "Choose apps". A click on another segment reports its index; the control does not
// change its own selection.
class SourcePickerView::Segmented final : public juce::Component {
public:
    Segmented(std::vector<std::string> items, int selected, std::function<void(int)> onChange);
    juce::Rectangle<float> segmentBounds(int index) const;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

private:
    juce::Rectangle<float> track() const;
    std::vector<std::string> items;
    int selected;
    std::function<void(int)> onChange;
};

// An upper-case group title with an optional count; foldable ones have a chevron and report clicks.
class SourcePickerView::GroupHeader final : public juce::Component {
public:
    GroupHeader(std::string title, int count, bool foldable, bool open, std::function<void()> onClick);
    juce::String text() const;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

private:
    std::string title;
    int count;
    bool foldable, open;
    std::function<void()> onClick;
};

// A line of help, or an amber warning box.
class SourcePickerView::Note final : public juce::Component {
public:
    Note(std::string text, bool warning);
    const std::string& getText() const { return text; }
    void paint(juce::Graphics& g) override;

private:
    std::string text;
    bool warning;
};

// The sentence that says what will be recorded, names in bold, behind a red dot.
class SourcePickerView::SummaryBar final : public juce::Component {
public:
    void setSentence(const std::vector<quavermint::picker::SentencePart>& parts);
    juce::String getText() const { return text.getText(); }
    void paint(juce::Graphics& g) override;

private:
    juce::AttributedString text;
};

// "ⓘ Shared with ..." under the list; the mark is drawn, the fonts lack it.
class SourcePickerView::Footnote final : public juce::Component {
public:
    void setText(const juce::String& newText);
    juce::String getText() const { return juce::String::fromUTF8("\xe2\x93\x98 ") + text; }
    void paint(juce::Graphics& g) override;

private:
    juce::String text;
};

// The scrolling page: paints the section cards behind the rows.
class SourcePickerView::Page final : public juce::Component {
public:
    void setCards(std::vector<juce::Rectangle<int>> newCards);
    void paint(juce::Graphics& g) override;

private:
    std::vector<juce::Rectangle<int>> cards;
};
