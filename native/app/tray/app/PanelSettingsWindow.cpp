#include "app/tray/app/PanelSettingsWindow.h"

#include "app/tray/panel/TrayPopupPanel.h"
#include "app/tray/screen/ScreenFit.h"
#include "app/tray/screen/WorkArea.h"

namespace quavermint {
namespace {

// Calls the panel's callback `member` (when bound) with the arguments.
template <typename Member>
auto raise(TrayPopupPanel& panel, Member member)
{
    return [&panel, member](auto&&... arguments) {
        if (auto& callback = panel.*member) {
            callback(std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

} // namespace

PanelSettingsWindow::PanelSettingsWindow(TrayPopupPanel& panel, SettingsSectionServices services)
    : settingsSection(std::move(services))
{
    forwardToPanel(panel);
}

PanelSettingsWindow::~PanelSettingsWindow()
{
    if (settingsWindow != nullptr) {
        settingsWindow->clearContentComponent(); // the section is ours, not the window's
    }
    settingsWindow.reset();
}

void PanelSettingsWindow::forwardToPanel(TrayPopupPanel& panel)
{
    settingsSection.onSampleRateChanged = raise(panel, &TrayPopupPanel::onSampleRateChanged);
    settingsSection.onBitDepthChanged = raise(panel, &TrayPopupPanel::onBitDepthChanged);
    settingsSection.onFolderChanged = raise(panel, &TrayPopupPanel::onFolderChanged);
    settingsSection.onExportLogs = raise(panel, &TrayPopupPanel::onExportLogs);
    settingsSection.onOverlayChanged = raise(panel, &TrayPopupPanel::onOverlayChanged);
    settingsSection.onIndicatorStyleChanged = raise(panel, &TrayPopupPanel::onIndicatorStyleChanged);
    settingsSection.onIndicatorColourChanged = raise(panel, &TrayPopupPanel::onIndicatorColourChanged);
    settingsSection.onDaemonModeChanged = raise(panel, &TrayPopupPanel::onDaemonModeChanged);
    settingsSection.onHotkeyChanged = raise(panel, &TrayPopupPanel::onHotkeyChanged);
    settingsSection.onHotkeyCaptureActive = raise(panel, &TrayPopupPanel::onHotkeyCaptureActive);
}

void PanelSettingsWindow::createWindow()
{
    settingsWindow = std::make_unique<SettingsWindow>();
    settingsWindow->onClose = [this] { settingsWindow->setVisible(false); };
    settingsWindow->onResized = [this] { askAgainForRequestedSize(); };
    settingsSection.onPreferredHeightChanged = [this](int height) { resizeKeepingCentre(height); };
    settingsSection.setSize(SettingsSection::kWidth, settingsSection.heightForPane(0));
    settingsWindow->setContentNonOwned(&settingsSection, true);
    // Centred in the work area of the display the user is at: JUCE's centring takes the whole
    // display, bars included.
    if (const auto area = screen::workAreaAtOrPrimary(juce::Desktop::getMousePosition())) {
        const auto centred = settingsWindow->getBounds().withCentre(area->getCentre());
        settingsWindow->setBounds(centred.withPosition(screen::keptInside(
            centred.getPosition(), {centred.getWidth(), centred.getHeight()}, area)));
    }
}

// One request for the new place and size, and the content follows the window: resized first, the
// content would have the window resized at its old top-left, a window manager carries that out and
// reports it before the move, after which JUCE asks for the move no more, and the window grows
// downward.
void PanelSettingsWindow::resizeKeepingCentre(int height)
{
    if (settingsWindow == nullptr) {
        settingsSection.setSize(SettingsSection::kWidth, height);
        return;
    }
    const auto reported = settingsWindow->getBounds();
    const bool staleReport = requestedBounds.has_value() && requestedBounds->getWidth() == reported.getWidth() &&
                             requestedBounds->getHeight() != reported.getHeight();
    const auto old = staleReport ? *requestedBounds : reported;
    const auto border = settingsWindow->getContentComponentBorder();
    const juce::Point<int> size{SettingsSection::kWidth + border.getLeftAndRight(), height + border.getTopAndBottom()};
    const auto around = juce::Rectangle<int>(size.x, size.y).withCentre(old.getCentre());
    const auto topLeft = screen::keptInside(around.getPosition(), size, screen::workAreaAtOrPrimary(old.getCentre()));
    requestedBounds = around.withPosition(topLeft);
    askedAgain = 0;
    settingsWindow->setBounds(*requestedBounds);
}

// Two requests in quick succession race with the window manager: JUCE reads the window's geometry
// from the X server on each configure notification, so it can take up a place and size between the
// two requests, and with that size the window's size hints, after which the window manager keeps the
// old size at the new place. The window is not resizable, so a size other than the content's is
// such a stale report: ask once more for the place and size last requested. A window manager that
// insists on a size of its own (a tiling one) is asked a few times only, never in an endless loop.
void PanelSettingsWindow::askAgainForRequestedSize()
{
    constexpr int kMostRequestsAgain = 3;
    if (settingsWindow == nullptr || !requestedBounds.has_value() ||
        settingsWindow->getBounds().getHeight() == requestedBounds->getHeight() || askedAgain >= kMostRequestsAgain) {
        return;
    }
    ++askedAgain;
    juce::MessageManager::callAsync([window = juce::Component::SafePointer<SettingsWindow>(settingsWindow.get()),
                                     requested = *requestedBounds] {
        if (window != nullptr && window->getHeight() != requested.getHeight()) {
            window->setBounds(requested);
        }
    });
}

void PanelSettingsWindow::open()
{
    if (settingsWindow == nullptr) {
        createWindow();
    }
    settingsWindow->setVisible(true);
    settingsWindow->toFront(true);
}

void PanelSettingsWindow::setPane(int pane) { settingsSection.setPane(pane); }

void PanelSettingsWindow::updateFromState(const AppState& state) { settingsSection.updateFromState(state); }

} // namespace quavermint
