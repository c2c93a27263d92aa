#pragma once

#include "app/tray/state/AppState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The popup panel's "Feedback Protection" switch with two notes under it: what the service keeps
// out of system capture, and to what that applies. Fed by the panel on the message thread with the
// AppState lock held; the switch's clicks leave through onFeedbackProtectionChanged.
class ControlSection final : public juce::Component {
public:
    std::function<void(bool on)> onFeedbackProtectionChanged;

    ControlSection();

    // Sets the switch (without notifying) and the two notes.
    void updateFromState(const quavermint::AppState& state);
    // 58 while the notes show, else 26.
    int preferredHeight() const;

    // Observers (the panel's tests).
    juce::ToggleButton& toggle() { return protectionToggle; }
    const juce::Label& excludeText() const { return excludeNote; }
    const juce::Label& scopeText() const { return scopeNote; }

    void resized() override;

private:
    juce::ToggleButton protectionToggle{"Feedback Protection"};
    juce::Label excludeNote;
    juce::Label scopeNote;
};
