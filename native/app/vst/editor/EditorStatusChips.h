#pragma once

// The chips on the editor's status line ("Feedback safe", "Live output", the routing tools the
// capture leaves out) and how they wrap, plus the height the editor fits itself to. Pure
// geometry; the editor's layout calls it and its painter draws the result.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace quavermint {

struct StatusChip {
    juce::String text;
    juce::Colour colour;
    juce::Rectangle<int> bounds;
    bool bright = false;
};

// The names of the routing tools in `bits` joined with ", " (SoundSource, Audio Hijack, Piezo,
// Loopback, Airfoil, Farrago); "Rogue Amoeba tool" when only other bits are set; empty for 0.
juce::String routingToolNames(std::uint32_t bits);

// The chips for the state, without bounds: none while not connected.
std::vector<StatusChip> statusChipsFor(bool connected, bool liveOutput, std::uint32_t routingToolBits);

// Places the chips right-aligned from width - 14, 20 high and their text width + 16 wide, 14 px
// apart, starting a new row 24 px lower when a chip would reach left of the row's limit
// (`firstRowLimit` for the first row, where the status text ends; 14 for later ones). Only the first
// chip of a later row stays where it is whatever its width. Returns the bottom of the last row, or
// rowTop when there are no chips.
int layoutStatusChips(std::vector<StatusChip>& chips, int width, int rowTop, int firstRowLimit, const juce::Font& font);

// 300 below a content height of 290, the content height + 10 below 870, else 880.
int fittedEditorHeight(int contentHeight);

} // namespace quavermint
