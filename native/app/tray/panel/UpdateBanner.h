#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The "Update available" strip at the top of the popup panel: a dot, the title with the new
// version and an "Install" pill. A release inside the banner calls onClick (the panel binds the
// application's update check). Message thread only.
//
// The title shows whole: on one line when it fits, else "Update available" above the version in a
// smaller font (down to kSmallestVersionFont). Only a version too long even then (the update feed
// names it, with no bound on its length) ends in an ellipsis.
class UpdateBanner final : public juce::Component {
public:
    static constexpr float kTitleFont = 14.0f;
    static constexpr float kSmallestVersionFont = 10.0f;

    // One line of the title as it is painted.
    struct TitleLine {
        juce::String text;
        float fontHeight = kTitleFont;
        juce::Rectangle<float> area;
        bool mayShorten = false; // the version, when even the smallest font cannot hold it

        friend bool operator==(const TitleLine&, const TitleLine&) = default;
    };

    std::function<void()> onClick;
    juce::String version; // set by the panel, which repaints

    UpdateBanner();

    juce::String titleText() const;
    // The title's lines in the banner's current bounds: one, or the title and the version.
    std::vector<TitleLine> titleLines() const;
    bool isHovered() const { return hover; }

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

private:
    bool hover = false;
};
