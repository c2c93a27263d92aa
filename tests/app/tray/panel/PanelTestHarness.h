#pragma once

// In-process panel tests without a display: the picker's harness (posted messages drained by
// hand, synthetic clicks, snapshots), a dark backdrop for components that paint nothing of their
// own, and snapshots kept as PNG files when QUAVERMINT_SNAPSHOT_DIR names a folder.

#include "app/picker/PickerGuiHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace quavermint::test {

// The component drawn over the panel's background colour, as it shows inside the panel.
inline juce::Image snapshotOnPanel(juce::Component& component) {
    juce::Image image(juce::Image::ARGB, std::max(component.getWidth(), 1), std::max(component.getHeight(), 1), true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff1e1e1e));
    g.drawImageAt(snapshot(component), 0, 0);
    return image;
}

// Writes `image` as <name>.png into $QUAVERMINT_SNAPSHOT_DIR when that is set (for looking at).
inline void keepSnapshot(const juce::Image& image, const juce::String& name) {
    const char* folder = std::getenv("QUAVERMINT_SNAPSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    const juce::File file = juce::File(juce::String::fromUTF8(folder)).getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk()) {
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
}

// The colour at a point, as a shorter name for probes.
inline juce::Colour pixel(const juce::Image& image, int x, int y) {
    return image.getPixelAt(x, y);
}

} // namespace quavermint::test
