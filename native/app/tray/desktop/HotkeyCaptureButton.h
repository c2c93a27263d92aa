#pragma once

// The settings button on which the user picks the record chord. A click makes it listen; the next
// key press with control, option or command and a letter or digit becomes the chord; Escape, a
// second click or losing the focus leave it as it was; Delete or Backspace clear it. The logic is
// HotkeyCaptureState's; this button draws it and feeds it JUCE's clicks and keys.
//
// JUCE on Linux reports command as control and never reports Super, so the Super (command) key is
// read from the X server when a key arrives.
//
// Message thread only.
#include "app/tray/desktop/HotkeyCaptureState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace quavermint {

class HotkeyCaptureButton final : public juce::TextButton {
public:
    static constexpr juce::uint32 kButtonColour = 0xff2a2a2a;
    static constexpr juce::uint32 kTextColour = 0xffe0e0e0;
    static constexpr juce::uint32 kCaptureOutline = 0xff0a84ff;

    // The chord picked, or (0, 0) when the user cleared it.
    std::function<void(unsigned mods, int key)> onChordChanged;
    // true when it starts listening, false when it stops.
    std::function<void(bool)> onCaptureModeChanged;

    HotkeyCaptureButton(); // the message thread's timers; Super read from $DISPLAY
    // For tests: the rejection timer on `timers`; `heldSuper` says whether Super is down.
    HotkeyCaptureButton(os::IDispatchQueue& timers, std::function<bool()> heldSuper);
    ~HotkeyCaptureButton() override;

    void setDisplayedBinding(unsigned mods, int key);
    void enterCaptureMode();
    void exitCaptureMode(bool refresh);
    static juce::String promptText(); // "Ctrl/Alt/Super + a key"
    void refreshLabel();
    void showRejection(const juce::String& text);

    bool isCapturing() const { return state_.capturing(); }

    bool keyPressed(const juce::KeyPress& key) override;
    void focusLost(FocusChangeType cause) override;
    void clicked() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    void showState();

    std::function<bool()> heldSuper_;
    hotkey::HotkeyCaptureState state_;
};

} // namespace quavermint
