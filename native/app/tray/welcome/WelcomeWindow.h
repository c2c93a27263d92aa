#pragma once

// The onboarding window of a first launch: a native-titled window "Welcome to Quavermint" around the
// four welcome pages. Skip, or Get Started on the last page, raise onDone (with which the
// application asks for the capture permission) and then close the window; the title bar's close
// button only closes it. Closing hides the window and raises onClosed; the owner deletes it.
// Message thread.

#include "app/tray/welcome/WelcomeContent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace quavermint {

class WelcomeWindow final : public juce::DocumentWindow {
public:
    std::function<void()> onDone;
    std::function<void()> onClosed;

    // Centred on the screen at the content's size, shown and brought to the front. Guide buttons
    // open pages of `siteAddress` (a setting; empty: they only log that no site is set).
    explicit WelcomeWindow(std::string siteAddress);
    ~WelcomeWindow() override;

    void closeButtonPressed() override;
    WelcomeContent& content() { return *pages; }

private:
    WelcomeContent* pages; // owned by the window as its content
};

} // namespace quavermint
