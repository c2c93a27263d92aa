#pragma once

// The settings window: a document window with a dark title bar of its own (one red close dot, two
// inert grey dots, the centred title "Quavermint Settings") around the settings content, which it
// shows without owning. The popup panel creates it on first use and hides it rather than
// destroying it when the user closes it.
//
// Message thread only.

#include "app/tray/panel/QuavermintLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quavermint {

class SettingsWindow final : public juce::DocumentWindow {
public:
    static constexpr int kTitleBarHeight = 30;
    static constexpr int kDotSize = 13;

    class TitleBarLookAndFeel final : public QuavermintLookAndFeel {
    public:
        class CloseDot final : public juce::Button {
        public:
            CloseDot();
            void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
        };

        void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                        int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
        juce::Button* createDocumentWindowButton(int buttonType) override;
        void positionDocumentWindowButtons(juce::DocumentWindow& window, int titleBarX, int titleBarY, int titleBarW,
                                           int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton,
                                           juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;
    };

    // Called when the close dot is pressed; unbound, the window stays.
    std::function<void()> onClose;
    // Called after the window's size changed, whoever changed it (this program or the window manager).
    std::function<void()> onResized;

    // `addToDesktop` false keeps the window off the screen (tests draw it in-process).
    explicit SettingsWindow(bool addToDesktop = true);
    void resized() override;
    ~SettingsWindow() override;

    void closeButtonPressed() override;

private:
    TitleBarLookAndFeel titleBarLookAndFeel_;
};

} // namespace quavermint
