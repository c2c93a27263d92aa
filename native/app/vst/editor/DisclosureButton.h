#pragma once

// The "More settings" header that opens and closes the advanced settings below it. Closed, a
// rounded box with a chevron pointing right; open, its bottom corners square and the chevron
// pointing down. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quavermint {

class DisclosureButton final : public juce::Button {
public:
    DisclosureButton();
    ~DisclosureButton() override;

    bool open = false; // kept equal to the editor's flag that the advanced settings are open

protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

} // namespace quavermint
