#pragma once

// A label for a paragraph: its text is word-wrapped to the full width of the box, line by line as
// a reader expects, where juce::Label spreads a long text evenly over the lines its height allows
// and leaves a paragraph ending at two thirds of its box. heightFor() measures the same layout.
// Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

class WrappedLabel final : public juce::Label {
public:
    // The height the text needs at `width`, inside the label's border.
    int heightFor(int width) const;

    void paint(juce::Graphics& g) override;

private:
    juce::AttributedString attributed() const;
};

} // namespace quavermint
