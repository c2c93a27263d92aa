#pragma once

// The small window that tells the user the service is kept from recording system audio and walks
// them through switching it on: pictures of the steps when it is given some, "Open Sound Settings"
// (only when there is a sound settings program to open), "I've enabled it", "Later", and a status
// line the permission flow drives. It decides nothing: clicks go to the callbacks, states come from
// the flow (PermissionDialogState holds them).
//
// Content of an asynchronous juce::DialogWindow, which owns it: callers keep a SafePointer.
// Message thread only.
#include "app/tray/desktop/PermissionDialogState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quavermint {

class PermissionDialog final : public juce::Component {
public:
    static constexpr int kWidth = 460;
    static constexpr int kBaseHeight = 196;
    static constexpr juce::uint32 kBackground = 0xff1e1e1e;

    // Set by the owner at any time: from the second still-blocked state on, "I've enabled it"
    // reads "Quit & Reopen" and runs this.
    std::function<void()> onQuitAndReopen;

    // An empty `onOpenSettings` hides "Open Sound Settings". No pictures.
    PermissionDialog(std::function<void()> onOpenSettings, std::function<void()> onRecheck,
                     std::function<void()> onLater);
    // For tests: the delayed actions on `timers`, and the step pictures given.
    PermissionDialog(std::function<void()> onOpenSettings, std::function<void()> onRecheck,
                     std::function<void()> onLater, os::IDispatchQueue& timers, juce::Image step1, juce::Image step2);
    ~PermissionDialog() override;

    // Opens the dialog in its own window ("Quavermint", Escape closes, not resizable) and returns
    // it; the window owns it.
    static PermissionDialog* show(std::function<void()> onOpenSettings, std::function<void()> onRecheck,
                                  std::function<void()> onLater);

    void setChecking();
    void setRestarting();
    void setInconclusive(const juce::String& text);
    void setStillBlocked();
    void setGranted();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // What tests look at.
    juce::String statusText() const { return status_.getText(); }
    juce::Colour statusColour() const { return status_.findColour(juce::Label::textColourId); }
    juce::TextButton& openSettingsButton() { return openSettings_; }
    juce::TextButton& recheckButton() { return recheck_; }
    juce::TextButton& laterButton() { return later_; }
    juce::Rectangle<int> stepImageArea(int step) const { return step == 1 ? image1Area_ : image2Area_; }

private:
    void showView();
    void closeWindow();
    static int scaledHeight(const juce::Image& image, int width);

    const std::function<void()> onOpenSettings_;
    const std::function<void()> onRecheck_;
    const std::function<void()> onLater_;

    juce::Label title_;
    juce::Label body_;
    juce::Image step1_;
    juce::Image step2_;
    juce::TextButton openSettings_{"Open Sound Settings"};
    juce::TextButton recheck_{"I've enabled it"};
    juce::TextButton later_{"Later"};
    juce::Label status_;
    juce::Rectangle<int> image1Area_;
    juce::Rectangle<int> image2Area_;
    PermissionDialogState state_;
};

} // namespace quavermint
