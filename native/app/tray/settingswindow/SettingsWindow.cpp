/*
 * Builds the settings window's frame and paints its title bar. The constructor installs a member
 * look-and-feel, and JUCE then calls back into it to create the close button, place it and draw
 * the bar behind it. A press on that button goes through closeButtonPressed() to onClose, and a
 * size change goes through resized() to onResized. The window does not hide or delete itself, so
 * whoever binds onClose decides what closing means.
 */
#include "app/tray/settingswindow/SettingsWindow.h"

#include "app/picker/PaintedTexts.h"

using quavermint::picker::paintText;

namespace quavermint {
namespace {

constexpr juce::uint32 kBackground = 0xff1e1e1e;
constexpr juce::uint32 kTitleColour = 0xffe0e0e0;

} // namespace

SettingsWindow::SettingsWindow(bool addToDesktop)
    : juce::DocumentWindow("Quavermint Settings", juce::Colour(kBackground), juce::DocumentWindow::closeButton,
                           addToDesktop) {
    setUsingNativeTitleBar(false);
    setColour(juce::DocumentWindow::textColourId, juce::Colour(kTitleColour));
    setTitleBarHeight(kTitleBarHeight);
    // Setting the look-and-feel makes DocumentWindow rebuild its title bar buttons through
    // createDocumentWindowButton.
    setLookAndFeel(&titleBarLookAndFeel_);
    setResizable(false, false);
    setDropShadowEnabled(true);
}

SettingsWindow::~SettingsWindow() {
    // The look-and-feel is a member and is destroyed before the DocumentWindow base, so the base
    // must stop pointing at it here.
    setLookAndFeel(nullptr);
}

void SettingsWindow::closeButtonPressed() {
    if (onClose) {
        onClose();
    }
}

void SettingsWindow::resized() {
    // The base class lays out the title bar and the content, so it runs before the callback, which
    // then sees the final layout.
    juce::DocumentWindow::resized();
    if (onResized) {
        onResized();
    }
}

// --- title bar --------------------------------------------------------------------------------

void SettingsWindow::TitleBarLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g,
                                                                     int w, int h, int, int, const juce::Image*,
                                                                     bool) {
    g.fillAll(juce::Colour(kBackground));
    g.setColour(juce::Colour(0xff3a3a3a));
    g.fillRect(0, h - 1, w, 1);
    g.setColour(juce::Colour(0xff3a3a3c));
    // With the 30 px bar and 13 px dots this is (30 - 13) / 2 = 8. The x positions continue the
    // close dot's offset of 11 in steps of 20, leaving 7 px between dots.
    const int top = (h - kDotSize) / 2;
    for (const int x : {31, 51}) {
        g.fillEllipse(static_cast<float>(x), static_cast<float>(top), kDotSize, kDotSize);
    }
    g.setColour(window.findColour(juce::DocumentWindow::textColourId));
    g.setFont(juce::Font(14.5f, juce::Font::bold));
    // The text is centred over the full width, not over the title space JUCE passes in, so the
    // dots on the left do not shift it.
    paintText(g, window, window.getName(), 0, 0, w, h, juce::Justification::centred, true);
}

// The DocumentWindow takes ownership of the returned button. Null for the other types means no
// such button exists.
juce::Button* SettingsWindow::TitleBarLookAndFeel::createDocumentWindowButton(int buttonType) {
    return buttonType == juce::DocumentWindow::closeButton ? new CloseDot() : nullptr;
}

void SettingsWindow::TitleBarLookAndFeel::positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX,
                                                                        int titleBarY, int, int titleBarH,
                                                                        juce::Button*, juce::Button*,
                                                                        juce::Button* closeButton, bool) {
    if (closeButton != nullptr) {
        closeButton->setBounds(titleBarX + 11, titleBarY + (titleBarH - kDotSize) / 2, kDotSize, kDotSize);
    }
}

SettingsWindow::TitleBarLookAndFeel::CloseDot::CloseDot() : juce::Button("close") {}

void SettingsWindow::TitleBarLookAndFeel::CloseDot::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    const auto local = getLocalBounds().toFloat();
    // Inset by half a pixel on each side so that the outline stays inside the bounds: a 13 px dot
    // gives a 12 px circle. The max keeps the size from going negative.
    const juce::Rectangle<float> r(local.getX() + 0.5f, local.getY() + 0.5f, std::max(0.0f, local.getWidth() - 1.0f),
                                   std::max(0.0f, local.getHeight() - 1.0f));
    const juce::Colour red(0xffff5f57);
    g.setColour(down ? red.darker(0.2f) : red);
    g.fillEllipse(r);
    g.setColour(juce::Colours::black.withAlpha(0.18f));
    g.drawEllipse(r, 0.5f);
    if (highlighted) {
        const auto c = r.getCentre();
        // Half the extent of the cross: 0.22 * 12 = 2.64 px each way from the centre.
        const float d = 0.22f * r.getWidth();
        g.setColour(juce::Colours::black.withAlpha(0.55f));
        g.drawLine(c.x - d, c.y - d, c.x + d, c.y + d, 1.4f);
        g.drawLine(c.x - d, c.y + d, c.x + d, c.y - d, 1.4f);
    }
}

} // namespace quavermint
