#pragma once

// The full-editor panel that asks which capture mode the user wants: a Record card, a Live-to-
// track card and a guide link. It draws itself and reports clicks; what they do is the editor's.
// Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quavermint {

class ModeChooser final : public juce::Component {
public:
    static constexpr juce::uint32 kAccent = 0xff0a84ff;
    static constexpr juce::uint32 kBackground = 0xff1e1e1e;
    static constexpr juce::uint32 kCard = 0xff262626;
    static constexpr juce::uint32 kSelectedCard = 0xff16263a;
    static constexpr juce::uint32 kRecordIcon = 0xffe0655c;

    // What a point of the panel is over.
    enum class Region { None, RecordCard, LiveCard, GuideLink };

    ModeChooser();
    ~ModeChooser() override;

    std::function<void(unsigned)> onChoose; // 0 Record, 1 Live to track
    std::function<void()> onGuide;
    juce::String hostName{"your DAW"}; // the host's name as the texts use it
    int selectedMode = 0;              // the card drawn as selected
    int hoveredCard = -1;              // 0, 1 or -1

    Region regionAt(juce::Point<int> point) const;
    juce::String titleText() const;
    juce::String guideLinkText() const;
    // The card's rectangle, its height cut to what the component offers.
    juce::Rectangle<int> cardBounds(int index) const;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

private:
    juce::Rectangle<int> element(int top, int height) const;
    void drawCard(juce::Graphics& g, juce::Rectangle<int> card, int index);
};

} // namespace quavermint
