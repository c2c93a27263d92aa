/*
 * Connects a JUCE button to HotkeyCaptureState, which holds the capture mode, the chord and the
 * text. Clicks, key presses and focus loss are passed in, with keys translated to the chord's own
 * modifier bits first. What comes back through the state's callbacks is either forwarded to the
 * button's public callbacks or shown as a new label and a repaint.
 */
#include "app/tray/desktop/HotkeyCaptureButton.h"

#include "app/tray/desktop/HotkeyChord.h"
#include "app/tray/desktop/MessageThreadQueue.h"
#include "app/tray/desktop/X11KeyGrabber.h"

namespace quavermint {

namespace {

// Super as the X server sees it, on a connection opened the first time a key arrives.
std::function<bool()> superFromTheXServer() {
    // std::function needs a copyable callable, which a captured unique_ptr would prevent. The
    // shared_ptr around it also lets all copies use the same connection.
    auto probe = std::make_shared<std::unique_ptr<hotkey::X11KeyGrabber>>();
    return [probe] {
        if (!*probe) {
            *probe = std::make_unique<hotkey::X11KeyGrabber>();
        }
        return ((*probe)->heldModifiers() & hotkey::kCommand) != 0;
    };
}

bool isClearKey(const juce::KeyPress& key) {
    const int code = key.getKeyCode();
    return code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey || code == 127 ||
           code == 0xF728;
}

} // namespace

HotkeyCaptureButton::HotkeyCaptureButton() : HotkeyCaptureButton(MessageThreadQueue::instance(), superFromTheXServer()) {}

HotkeyCaptureButton::HotkeyCaptureButton(os::IDispatchQueue& timers, std::function<bool()> heldSuper)
    : heldSuper_(std::move(heldSuper)), state_(timers) {
    setWantsKeyboardFocus(true);
    setColour(juce::TextButton::buttonColourId, juce::Colour(kButtonColour));
    setColour(juce::TextButton::textColourOffId, juce::Colour(kTextColour));
    setColour(juce::TextButton::textColourOnId, juce::Colour(kTextColour));
    // These wrappers test the public callbacks when they fire, so the owner can assign them after
    // construction.
    state_.onChordChanged = [this](unsigned mods, int key) {
        if (onChordChanged) {
            onChordChanged(mods, key);
        }
    };
    state_.onCaptureModeChanged = [this](bool on) {
        if (onCaptureModeChanged) {
            onCaptureModeChanged(on);
        }
    };
    state_.onAppearanceChanged = [this] { showState(); };
    // The state chose its first text in its own constructor, before onAppearanceChanged was
    // attached, so the first label has to be fetched by hand.
    showState();
}

HotkeyCaptureButton::~HotkeyCaptureButton() = default;

void HotkeyCaptureButton::setDisplayedBinding(unsigned mods, int key) {
    state_.setDisplayedBinding(mods, key);
}

void HotkeyCaptureButton::enterCaptureMode() {
    state_.enterCaptureMode();
    // Key presses reach a component only while it has the keyboard focus, and losing that focus is
    // also what ends an abandoned capture.
    grabKeyboardFocus();
}

void HotkeyCaptureButton::exitCaptureMode(bool refresh) {
    state_.exitCaptureMode(refresh);
}

juce::String HotkeyCaptureButton::promptText() {
    return juce::String::fromUTF8(hotkey::HotkeyCaptureState::promptText().c_str());
}

void HotkeyCaptureButton::refreshLabel() {
    state_.refreshLabel();
}

void HotkeyCaptureButton::showRejection(const juce::String& text) {
    state_.showRejection(text.toStdString());
}

bool HotkeyCaptureButton::keyPressed(const juce::KeyPress& key) {
    // Outside capture mode the key keeps its normal button behaviour, and the X server is not
    // asked about Super.
    if (!state_.capturing()) {
        return juce::TextButton::keyPressed(key);
    }
    const juce::ModifierKeys mods = key.getModifiers();
    hotkey::HotkeyCaptureState::KeyInput input;
    input.keyCode = key.getKeyCode();
    input.escape = key.getKeyCode() == juce::KeyPress::escapeKey;
    input.clear = isClearKey(key);
    // Our bits: shift 1, control 2, option 4; JUCE's command is control here, so Super comes from X.
    input.modifiers = (mods.isShiftDown() ? hotkey::kShift : 0u) | (mods.isCtrlDown() ? hotkey::kControl : 0u) |
                      (mods.isAltDown() ? hotkey::kOption : 0u) |
                      (heldSuper_ && heldSuper_() ? hotkey::kCommand : 0u);
    // Ctrl+Shift+K arrives with modifiers 2 | 1 = 3. The state returns true for any press during
    // capture, so JUCE does not offer the key to parent components.
    return state_.keyPressed(input);
}

void HotkeyCaptureButton::focusLost(FocusChangeType cause) {
    state_.focusLost();
    juce::TextButton::focusLost(cause);
}

void HotkeyCaptureButton::clicked() {
    // Read before the state toggles, so that only the click that starts capture takes the focus.
    const bool wasCapturing = state_.capturing();
    state_.clicked();
    if (!wasCapturing) {
        grabKeyboardFocus();
    }
}

void HotkeyCaptureButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    // Uses the default look and feel, so one set on this button or a parent has no effect on it.
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    lookAndFeel.drawButtonBackground(g, *this, juce::Colour(kButtonColour), highlighted, down);
    lookAndFeel.drawButtonText(g, *this, highlighted, down);
    if (state_.capturing()) {
        // Moves the outline half a pixel in on each side: a 100 x 24 button gets one from 0.5 to
        // 99.5 across and 0.5 to 23.5 down. The max calls keep a button without size from
        // producing a negative one.
        auto outline = getLocalBounds().toFloat().translated(0.5f, 0.5f);
        outline.setSize(std::max(0.0f, outline.getWidth() - 1.0f), std::max(0.0f, outline.getHeight() - 1.0f));
        g.setColour(juce::Colour(kCaptureOutline));
        g.drawRoundedRectangle(outline, 4.0f, 1.5f);
    }
}

void HotkeyCaptureButton::showState() {
    setButtonText(juce::String::fromUTF8(state_.text().c_str()));
    // setButtonText repaints only when the text differs, but the capture outline can change while
    // the text stays the same.
    repaint();
}

} // namespace quavermint
