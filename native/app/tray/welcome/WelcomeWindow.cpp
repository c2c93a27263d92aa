/*
 * Wraps the welcome pages in a window and connects their callbacks: leaving the pages raises
 * onDone and then takes the same path as the title bar's close button.
 */
#include "app/tray/welcome/WelcomeWindow.h"

#include "app/tray/icon/ProductWebsite.h"

#include <utility>

namespace quavermint {

WelcomeWindow::WelcomeWindow(std::string siteAddress)
    : juce::DocumentWindow("Welcome to Quavermint", juce::Colour(WelcomeContent::kBackground),
                           juce::DocumentWindow::closeButton),
      pages(new WelcomeContent())
{
    pages->onLeave = [this] {
        if (onDone) {
            onDone();
        }
        closeButtonPressed();
    };
    pages->onOpenGuide = [site = std::move(siteAddress)](const std::string& path) { openProductPage(site, path); };
    setUsingNativeTitleBar(true);
    // The window takes ownership of the pages and, with true, adopts their size, which
    // centreWithSize() reads below; so this must come first.
    setContentOwned(pages, true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    toFront(true);
}

WelcomeWindow::~WelcomeWindow() = default;

void WelcomeWindow::closeButtonPressed()
{
    setVisible(false);
    if (onClosed) {
        onClosed();
    }
}

} // namespace quavermint
