#pragma once

// In-process picker tests without a display: JUCE's message loop drained by hand, synthetic mouse
// events sent straight to a component, and snapshots read pixel by pixel.

#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <thread>

namespace quavermint::test {

inline juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, int clicks = 1,
                                bool dragged = false) {
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, now, position, now, clicks, dragged);
}

// A press and release at one point, as the component's own handlers see them.
inline void click(juce::Component& component, juce::Point<float> position) {
    component.mouseDown(mouseAt(component, position));
    component.mouseUp(mouseAt(component, position));
}

inline juce::Image snapshot(juce::Component& component) {
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// Whether a pixel is within `tolerance` of `expected` in each channel (anti-aliasing, alpha
// blending).
inline bool near(juce::Colour actual, juce::Colour expected, int tolerance = 6) {
    auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    return close(actual.getRed(), expected.getRed()) && close(actual.getGreen(), expected.getGreen()) &&
           close(actual.getBlue(), expected.getBlue());
}

} // namespace quavermint::test
