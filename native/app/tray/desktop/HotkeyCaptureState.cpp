/*
 * Keeps the capture mode, the chord and the displayed text in step. Input is acted on only while
 * capturing, and each way out of capture goes through exitCaptureMode. A picked chord is stored
 * before leaving, so the refreshed label already shows it, and onChordChanged comes last, when
 * listeners have been told that capture is over.
 */
#include "app/tray/desktop/HotkeyCaptureState.h"

#include "app/tray/desktop/HotkeyChord.h"

namespace quavermint::hotkey {

// label() reads key_ and modifiers_, which are declared before text_ and so already hold their
// zero defaults.
HotkeyCaptureState::HotkeyCaptureState(os::IDispatchQueue& timers) : timers_(timers), text_(label()) {}

HotkeyCaptureState::~HotkeyCaptureState() = default;

std::string HotkeyCaptureState::promptText() {
    return "Ctrl/Alt/Super + a key";
}

void HotkeyCaptureState::setDisplayedBinding(unsigned modifiers, int key) {
    modifiers_ = modifiers;
    key_ = key;
    // During capture the prompt stays up; the new binding appears when capture ends with a
    // refresh.
    if (!capturing_) {
        refreshLabel();
    }
}

void HotkeyCaptureState::clicked() {
    if (capturing_) {
        exitCaptureMode(true);
    } else {
        enterCaptureMode();
    }
}

bool HotkeyCaptureState::keyPressed(const KeyInput& key) {
    if (!capturing_) {
        return false;
    }
    if (key.escape) {
        exitCaptureMode(true);
        return true;
    }
    if (key.clear) {
        modifiers_ = 0;
        key_ = 0;
        exitCaptureMode(true);
        if (onChordChanged) {
            onChordChanged(0, 0);
        }
        return true;
    }
    // Shift alone is not enough: Shift+K is refused, and capture goes on so the user can try
    // again.
    if ((key.modifiers & (kControl | kOption | kCommand)) == 0) {
        showRejection("Add Ctrl, Alt or Super");
        return true;
    }
    // Folds lower case to the stored form: 'k' is 107 - 97 + 65 = 75, 'K'.
    const int code = (key.keyCode >= 'a' && key.keyCode <= 'z') ? key.keyCode - 'a' + 'A' : key.keyCode;
    if (!isAcceptedKey(code)) {
        showRejection("Letters and numbers only");
        return true;
    }
    modifiers_ = key.modifiers & kAllModifiers;
    key_ = code;
    exitCaptureMode(true);
    if (onChordChanged) {
        onChordChanged(modifiers_, key_);
    }
    return true;
}

void HotkeyCaptureState::focusLost() {
    if (capturing_) {
        exitCaptureMode(true);
    }
}

void HotkeyCaptureState::enterCaptureMode() {
    capturing_ = true;
    if (onCaptureModeChanged) {
        onCaptureModeChanged(true);
    }
    setText(promptText());
}

void HotkeyCaptureState::exitCaptureMode(bool refresh) {
    // Remembered so that a call outside capture mode does not report an ending that never began.
    const bool was = capturing_;
    capturing_ = false;
    if (was && onCaptureModeChanged) {
        onCaptureModeChanged(false);
    }
    if (refresh) {
        refreshLabel();
    } else if (onAppearanceChanged) {
        // The text stays as it is, but the capture outline still has to be redrawn.
        onAppearanceChanged();
    }
}

void HotkeyCaptureState::showRejection(const std::string& text) {
    setText(text);
    timers_.asyncAfter(kRejectionShown, [weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock()) {
            HotkeyCaptureState& state = **self;
            // Chosen when the timer fires, since capture may have ended during the delay: the
            // prompt if still listening, otherwise the label.
            state.setText(state.capturing_ ? promptText() : state.label());
        }
    });
}

void HotkeyCaptureState::refreshLabel() {
    setText(label());
}

std::string HotkeyCaptureState::label() const {
    return key_ == 0 ? std::string("None \u00b7 click to set") : describeChord(modifiers_, key_);
}

void HotkeyCaptureState::setText(std::string text) {
    text_ = std::move(text);
    if (onAppearanceChanged) {
        onAppearanceChanged();
    }
}

} // namespace quavermint::hotkey
