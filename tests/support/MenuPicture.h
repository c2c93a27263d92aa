#pragma once

// A popup menu as a look-and-feel draws it, for the tests of our looks: the menu's background and
// one row per item at the height the look asks for, one row as under the mouse.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <utility>
#include <vector>

namespace quavermint::test {

struct MenuRow {
    MenuRow(juce::String itemText) : text(std::move(itemText)) {}
    MenuRow(juce::String itemText, juce::Colour itemColour) : text(std::move(itemText)), colour(itemColour) {}

    juce::String text;
    std::optional<juce::Colour> colour; // an item in a colour of its own (PopupMenu::addColouredItem)
};

struct MenuPicture {
    juce::Image image;
    std::vector<juce::Rectangle<int>> rows;
};

inline MenuPicture drawMenu(juce::LookAndFeel& look, const std::vector<MenuRow>& items, int highlighted,
                            int width = 220) {
    MenuPicture picture;
    int y = 4;
    for (const auto& item : items) {
        int idealWidth = 0;
        int idealHeight = 0;
        look.getIdealPopupMenuItemSize(item.text, false, -1, idealWidth, idealHeight);
        picture.rows.emplace_back(0, y, width, idealHeight);
        y += idealHeight;
    }
    picture.image = juce::Image(juce::Image::ARGB, width, y + 4, true);
    juce::Graphics g(picture.image);
    look.drawPopupMenuBackground(g, width, y + 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const juce::Colour* colour = items[i].colour ? &*items[i].colour : nullptr;
        look.drawPopupMenuItem(g, picture.rows[i], false, true, static_cast<int>(i) == highlighted, false, false,
                               items[i].text, {}, nullptr, colour);
    }
    return picture;
}

// The brightest pixel of `area`: the core of a text's strokes on a dark ground.
inline juce::Colour brightestIn(const juce::Image& image, juce::Rectangle<int> area) {
    juce::Colour brightest = image.getPixelAt(area.getX(), area.getY());
    for (int y = area.getY(); y < area.getBottom(); ++y) {
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            if (c.getPerceivedBrightness() > brightest.getPerceivedBrightness()) {
                brightest = c;
            }
        }
    }
    return brightest;
}

} // namespace quavermint::test
