/*
 * Forwards mouse gestures to callbacks and keeps no drag state; canDrag is asked afresh on moves
 * and drags, so its answer may change between events.
 */
#include "app/vst/editor/WaveDragArea.h"

namespace quavermint {

WaveDragArea::WaveDragArea() = default;

WaveDragArea::~WaveDragArea() = default;

void WaveDragArea::updateCursor() {
    const bool draggable = canDrag && canDrag();
    setMouseCursor(draggable ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void WaveDragArea::mouseMove(const juce::MouseEvent&) {
    updateCursor();
}

void WaveDragArea::mouseEnter(const juce::MouseEvent&) {
    updateCursor();
}

void WaveDragArea::mouseDrag(const juce::MouseEvent&) {
    if (onDrag && (!canDrag || canDrag())) {
        onDrag(*this);
    }
}

void WaveDragArea::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel) {
    // Not passed on: the editor scrolls the waveform itself.
    if (onWheel) {
        // Horizontal movement wins; the vertical one counts only when deltaX is 0: deltaX 0 and
        // deltaY 0.5 give 110.
        onWheel(kWheelScale * (wheel.deltaX != 0.0f ? wheel.deltaX : wheel.deltaY));
    }
}

} // namespace quavermint
