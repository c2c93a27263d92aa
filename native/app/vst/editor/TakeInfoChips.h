#pragma once

// The selected take's title followed by rounded chips with its tempo and key, explained in a
// tooltip. Chips that do not fit are dropped from the end. Message thread.

#include "app/vst/analysis/TakeInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace quavermint {

// One chip as laid out for painting.
struct TakeChip {
    juce::String mainText;
    juce::String subText; // may be empty
    bool dim = false;     // outlined rather than filled ("Key unclear")
    float mainWidth = 0.0f;
    float subWidth = 0.0f;
    float totalWidth = 0.0f;
};

class TakeInfoChips final : public juce::Component, public juce::SettableTooltipClient {
public:
    static constexpr juce::uint32 kChipFill = 0xff2f3237;
    static constexpr juce::uint32 kDimOutline = 0xff34373c;
    static constexpr juce::uint32 kText = 0xffe6e6e6;
    static constexpr juce::uint32 kGreyText = 0xff8b8f96;

    TakeInfoChips();
    ~TakeInfoChips() override;

    // Shows `info`; the key (or "Key unclear") only when showKey. Rebuilds the tooltip.
    void setInfo(const TakeInfo& info, bool showKey);

    juce::String title; // drawn before the chips; empty = none. Repaint after setting it.
    bool showKeyChip = false;
    bool showKeyUnclear = false;

    // The chips in order, measured; x of the first chip.
    std::vector<TakeChip> chips() const;
    float chipsStartX() const;

    void paint(juce::Graphics& g) override;

private:
    static TakeChip addChip(juce::String mainText, juce::String subText, bool dim);

    TakeInfo info;
};

} // namespace quavermint
