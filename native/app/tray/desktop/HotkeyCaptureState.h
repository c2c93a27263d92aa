#pragma once

// What the hot-key capture button does, without the button: capture mode, the text on the button,
// which key presses it takes and what they become. A click starts capture mode; the next key press
// with control, option or command and a letter or digit becomes the new chord; Escape, a second
// click or losing the focus leave it unchanged; Delete or Backspace clear it. A refused press shows
// why for 1200 ms.
//
// Message thread only; the rejection's timer runs on `timers` (the message thread's, or a test's
// manual clock) and does nothing once this object is gone.
#include "platform/os/IDispatchQueue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quavermint::hotkey {

class HotkeyCaptureState final {
public:
    static constexpr std::chrono::milliseconds kRejectionShown{1200};

    // One key press as the button saw it.
    struct KeyInput {
        int keyCode = 0;        // the character code ("k" or "K"), as the framework reports it
        unsigned modifiers = 0; // HotkeyChord bits held
        bool escape = false;
        bool clear = false;     // Delete or Backspace
    };

    explicit HotkeyCaptureState(os::IDispatchQueue& timers);
    ~HotkeyCaptureState();
    HotkeyCaptureState(const HotkeyCaptureState&) = delete;
    HotkeyCaptureState& operator=(const HotkeyCaptureState&) = delete;

    // The new chord, or (0, 0) when the user cleared it.
    std::function<void(unsigned modifiers, int key)> onChordChanged;
    // true when capture mode starts, false when it ends.
    std::function<void(bool)> onCaptureModeChanged;
    // The text or the capture outline changed: the button repaints (and takes the focus when
    // capture mode just started).
    std::function<void()> onAppearanceChanged;

    static std::string promptText(); // "Ctrl/Alt/Super + a key"

    void setDisplayedBinding(unsigned modifiers, int key);
    void clicked();
    // True when the press was consumed (always in capture mode, never outside it).
    bool keyPressed(const KeyInput& key);
    void focusLost();
    void enterCaptureMode();
    void exitCaptureMode(bool refresh);
    void showRejection(const std::string& text);
    void refreshLabel();

    bool capturing() const { return capturing_; }
    const std::string& text() const { return text_; }
    unsigned displayedModifiers() const { return modifiers_; }
    int displayedKey() const { return key_; }

private:
    std::string label() const;
    void setText(std::string text);

    os::IDispatchQueue& timers_;
    bool capturing_ = false;
    unsigned modifiers_ = 0;
    int key_ = 0;
    std::string text_;
    std::shared_ptr<HotkeyCaptureState*> self_ = std::make_shared<HotkeyCaptureState*>(this);
};

} // namespace quavermint::hotkey
