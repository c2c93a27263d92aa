/*
 * Builds labelled chips from the connection state and a bit mask of tools, wraps them into
 * right-aligned rows, and derives an editor height from a content height. Chips leave
 * statusChipsFor without bounds, so layoutStatusChips has to run before they can be drawn, with
 * the font they will be painted in. Nothing is kept between calls.
 */
#include "app/vst/editor/EditorStatusChips.h"

#include <array>

namespace quavermint {
namespace {

// The table's order, not the bit's value, decides the order of names: 0x14 gives "Piezo,
// Loopback".
struct RoutingTool {
    std::uint32_t bit;
    const char* name;
};

// In the order the chip names them.
constexpr std::array<RoutingTool, 6> kRoutingTools{{
    {0x01, "SoundSource"},
    {0x02, "Audio Hijack"},
    {0x10, "Piezo"},
    {0x04, "Loopback"},
    {0x20, "Airfoil"},
    {0x08, "Farrago"},
}};

constexpr juce::uint32 kChipGreen = 0xff4caf50;
constexpr juce::uint32 kChipAmber = 0xffe8a33d;

} // namespace

juce::String routingToolNames(std::uint32_t bits) {
    if (bits == 0) {
        return {};
    }
    juce::StringArray names;
    for (const RoutingTool& tool : kRoutingTools) {
        if ((bits & tool.bit) != 0) {
            names.add(tool.name);
        }
    }
    // A bit outside the table adds no name when a known one is set: 0x41 gives just "SoundSource".
    return names.isEmpty() ? juce::String("Rogue Amoeba tool") : names.joinIntoString(", ");
}

std::vector<StatusChip> statusChipsFor(bool connected, bool liveOutput, std::uint32_t routingToolBits) {
    std::vector<StatusChip> chips;
    if (!connected) {
        return chips;
    }
    chips.push_back({"Feedback safe", juce::Colour(kChipGreen), {}, false});
    if (liveOutput) {
        chips.push_back({"Live output", juce::Colour(kChipAmber), {}, true});
    }
    if (routingToolBits != 0) {
        chips.push_back({routingToolNames(routingToolBits) + " excluded", juce::Colour(kChipGreen), {}, false});
    }
    return chips;
}

int layoutStatusChips(std::vector<StatusChip>& chips, int width, int rowTop, int firstRowLimit,
                      const juce::Font& font) {
    if (chips.empty()) {
        return rowTop;
    }
    int top = rowTop;
    int right = width - 14;
    int limit = firstRowLimit;
    bool firstOfRow = true;
    bool firstRow = true;
    // With width 300, limit 100 and two chips 100 wide, the first spans 186 to 286. The second
    // would start at 72, so it moves down a row and also starts at 186.
    for (StatusChip& chip : chips) {
        const int chipWidth = font.getStringWidth(chip.text) + 16;
        // A chip that would reach into the status text starts a row of its own below it; the first
        // chip of a later row has the whole width and stays.
        if ((!firstOfRow || (firstRow && limit > 14)) && right - chipWidth < limit) {
            firstRow = false;
            top += 24;
            right = width - 14;
            limit = 14;
        }
        chip.bounds = {right - chipWidth, top, chipWidth, 20};
        right = chip.bounds.getX() - 14;
        firstOfRow = false;
    }
    return top + 20;
}

int fittedEditorHeight(int contentHeight) {
    // The ranges join without a jump: 290 gives 300, and 869 gives 879 just before the cap of 880.
    if (contentHeight < 290) {
        return 300;
    }
    return contentHeight < 870 ? contentHeight + 10 : 880;
}

} // namespace quavermint
