#pragma once

// The dashed "⠿  Drag" handle from which the user drags the selected take into the host or the
// file manager, with a short description of the take at its right. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quavermint {

class DragOutChip final : public juce::Component {
public:
    static constexpr juce::uint32 kBlue = 0xff0a84ff;
    static constexpr juce::uint32 kFill = 0x1a0a84ff;
    static constexpr juce::uint32 kHoverFill = 0x2a0a84ff;

    DragOutChip();
    ~DragOutChip() override;

    std::function<void(juce::Component&)> onDrag; // called on every drag event
    std::function<juce::String()> describeTake;   // read at every paint; e.g. "WAV · 0:07"

    // The hint that fits beside the label and the description in a chip `width` wide.
    juce::String hintFor(int width) const;

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

private:
    juce::String description() const { return describeTake ? describeTake() : juce::String(); }
    static float labelWidth(float width) { return juce::jmax(juce::jmin(width - 22.0f, 60.0f), 0.0f); }
};

} // namespace quavermint
