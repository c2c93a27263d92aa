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
    const auto old = settingsWindow->getBounds();
    const auto border = settingsWindow->getContentComponentBorder();
    const juce::Point<int> size{SettingsSection::kWidth + border.getLeftAndRight(), height + border.getTopAndBottom()};
    const auto around = juce::Rectangle<int>(size.x, size.y).withCentre(old.getCentre());
    const auto topLeft = screen::keptInside(around.getPosition(), size, screen::workAreaAtOrPrimary(old.getCentre()));
    settingsWindow->setBounds(around.withPosition(topLeft));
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
