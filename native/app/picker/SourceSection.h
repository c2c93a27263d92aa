#pragma once

#include "core/util/SourceSelection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

// The one-line summary of the capture source above the record controls of the menu-bar panel
// (compact style) and of the plug-in editor (default style): "Source" on the left, what is
// captured on the right, with notes for a locked source and for chosen applications that are not
// running. A click on the unlocked row opens the picker through onClick; the row changes nothing.
// Message thread only; the owner feeds it on every refresh.
class SourceSection final : public juce::Component, public juce::SettableTooltipClient {
public:
    enum class Style : int {
        standard = 0, // the plug-in editor
        compact = 1,  // the menu-bar panel
    };

    std::function<void()> onClick;

    SourceSection();

    // Stores the three and shows the summary again.
    void update(bool chooseMode, bool locked, const std::vector<quavermint::ChosenApp>& apps);
    // Each shows the summary again only when something differs.
    void setInput(bool on, const juce::String& deviceName, bool mix);
    void setMissingApps(const std::vector<std::string>& names);
    void setStyle(Style newStyle);
    int preferredHeight() const;

    // Observers (owners' layout, tests).
    juce::String getSummaryText() const { return summaryLabel.getText(); }
    juce::Colour getSummaryColour() const { return summaryLabel.findColour(juce::Label::textColourId); }
    const juce::Label& getCaption() const { return captionLabel; }
    const juce::Label& getSummaryLabel() const { return summaryLabel; }
    bool isLocked() const { return locked; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;

private:
    void applyFonts();

    juce::Label captionLabel;
    juce::Label summaryLabel;
    juce::Rectangle<int> rowBounds;
    bool chooseMode = false;
    bool inputOn = false;
    bool inputMix = false;
    juce::String inputName;
    bool locked = false;
    bool hover = false;
    Style style = Style::standard;
    std::vector<std::string> missingApps;
    std::vector<quavermint::ChosenApp> chosenApps;
};
