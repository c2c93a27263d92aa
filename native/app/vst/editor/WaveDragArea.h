#pragma once

// An invisible layer over the waveform: a drag on it starts the take's drag-out while dragging is
// possible, and wheel movements go to the editor, which scrolls the waveform. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quavermint {

class WaveDragArea final : public juce::Component {
public:
    static constexpr float kWheelScale = 220.0f;

    WaveDragArea();
    ~WaveDragArea() override;

    std::function<void(juce::Component&)> onDrag;
    std::function<bool()> canDrag; // unset: the arrow cursor, and drags pass unconditionally
    std::function<void(float)> onWheel;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

private:
    void updateCursor();
};

} // namespace quavermint
