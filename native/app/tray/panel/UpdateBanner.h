#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The "Update available" strip at the top of the popup panel: a dot, the title with the new
// version and an "Install" pill. A release inside the banner calls onClick (the panel binds the
// application's update check). Message thread only.
class UpdateBanner final : public juce::Component {
public:
    std::function<void()> onClick;
    juce::String version; // set by the panel, which repaints

    UpdateBanner();

    juce::String titleText() const;
    bool isHovered() const { return hover; }

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

private:
    bool hover = false;
};
