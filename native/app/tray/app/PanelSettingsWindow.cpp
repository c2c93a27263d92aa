#include "app/tray/app/PanelSettingsWindow.h"

#include "app/tray/panel/TrayPopupPanel.h"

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
    settingsWindow->centreWithSize(settingsWindow->getWidth(), settingsWindow->getHeight());
}

void PanelSettingsWindow::resizeKeepingCentre(int height)
{
    settingsSection.setSize(SettingsSection::kWidth, height);
    if (settingsWindow == nullptr) {
        return;
    }
    const auto centre = settingsWindow->getBounds().getCentre();
    settingsWindow->setContentComponentSize(SettingsSection::kWidth, height);
    settingsWindow->setCentrePosition(centre);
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
