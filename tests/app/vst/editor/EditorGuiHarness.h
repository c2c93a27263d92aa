#pragma once

// The editor widgets' tests: the picker's in-process harness (posted messages, synthetic mouse
// events, snapshots, pixel probes) plus drags, wheels and PNG copies of the snapshots.

#include "app/picker/PickerGuiHarness.h"

#include <cstdlib>
#include <string>

namespace quavermint::test {

// A drag event: the button went down at `down` and the mouse is now at `now`.
inline juce::MouseEvent dragEvent(juce::Component& component, juce::Point<float> down, juce::Point<float> now) {
    const auto time = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), now,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, time, down, time, 1, true);
}

inline juce::MouseWheelDetails wheel(float deltaX, float deltaY) {
    juce::MouseWheelDetails details;
    details.deltaX = deltaX;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    return details;
}

// Writes the image, over the editor's dark background and scaled up twice, to
// $QM_EDITOR_SNAPSHOT_DIR/<name>.png when that variable is set, for a look.
inline void keepSnapshot(const juce::Image& snapshot, const std::string& name) {
    const char* dir = std::getenv("QM_EDITOR_SNAPSHOT_DIR");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    juce::File out = juce::File(dir).getChildFile(juce::String(name) + ".png");
    out.getParentDirectory().createDirectory();
    out.deleteFile();
    juce::Image image(juce::Image::ARGB, snapshot.getWidth() * 2, snapshot.getHeight() * 2, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff1e1e1e));
        g.drawImageTransformed(snapshot, juce::AffineTransform::scale(2.0f));
    }
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat().writeImageToStream(image, stream);
}

inline juce::Colour pixel(const juce::Image& image, float x, float y) {
    return image.getPixelAt(static_cast<int>(x), static_cast<int>(y));
}

} // namespace quavermint::test
