#pragma once

// The content of the settings window: a sidebar of four panes ("Recording", "Tray icon",
// "Behaviour", "System") and the chosen pane's controls. The controls never change the
// application's state themselves: each raises a callback that the popup panel forwards to the
// application, and the section is redrawn from AppState when the panel refreshes. The panel owns
// the section; the settings window shows it without owning it.
//
// The "Behaviour" pane also holds the capture-path block: the default output device, the three
// ways of tapping a multichannel interface as selectable rows, what automatic mode is doing, and
// "Reset this interface".
//
// Message thread only.

#include "app/tray/desktop/HotkeyCaptureButton.h"
#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "app/tray/settingswindow/FolderChooser.h"
#include "app/tray/state/AppState.h"
#include "platform/hal/ISoundServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quavermint {

namespace uninstall {
class Uninstaller;
}

// What the section reads and starts outside itself. Every member may stay empty: the application's
// own (no sound server means no output device).
struct SettingsSectionServices {
    hal::ISoundServer* soundServer = nullptr;          // the default output device; outlives the section
    std::shared_ptr<tray::IFolderChooser> folderChooser; // "Change..."; empty: JUCE's native chooser
    // "Uninstall Quavermint...", once the user confirmed it; empty: the installed uninstaller.
    std::function<void()> startUninstall;
    std::filesystem::path capturePathFile;               // empty: "device-paths.tsv" of the application-support folder
    std::filesystem::path tapVerdictsFile;               // empty: "tap-verdicts.tsv" there
    std::function<bool()> isShowing;                     // empty: juce::Component::isShowing
};

class SettingsSection final : public juce::Component {
public:
    static constexpr int kWidth = 660;
    static constexpr int kMinHeight = 320;
    static constexpr int kSidebarWidth = 160;

    std::function<void(int)> onPreferredHeightChanged;
    std::function<void(unsigned int)> onSampleRateChanged;
    std::function<void(int)> onBitDepthChanged;
    std::function<void(const juce::File&)> onFolderChanged;
    std::function<void()> onExportLogs;
    std::function<void(bool)> onOverlayChanged;
    std::function<void(int)> onIndicatorStyleChanged;
    std::function<void(unsigned int)> onIndicatorColourChanged;
    std::function<void(const juce::String&)> onDaemonModeChanged;
    std::function<void(unsigned int, int)> onHotkeyChanged;
    std::function<void(bool)> onHotkeyCaptureActive;

    // The sidebar buttons' look: a blue pill for the chosen pane, a faint one under the mouse.
    class SidebarButtonLF final : public QuavermintLookAndFeel {
    public:
        void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                  bool highlighted, bool down) override;
        void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    };

    // The menu-bar icon as it looks while recording, in the chosen style and colour.
    class IconPreview final : public juce::Component {
    public:
        int style = 0;
        juce::uint32 colour = kDefaultIndicatorColour;
        void paint(juce::Graphics& g) override;
    };

    // One colour of the indicator palette; a click picks it.
    class ColourSwatch final : public juce::Component {
    public:
        explicit ColourSwatch(juce::uint32 colour);
        juce::uint32 colour;
        bool selected = false;
        std::function<void()> onClick;
        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseUp(const juce::MouseEvent& event) override;
        void paint(juce::Graphics& g) override;
    };

    // One way of tapping a multichannel interface: a radio row with pictogram, title and
    // description; collapsed to its title (and dimmed) when the output is stereo.
    class PathOptionRow final : public juce::Component {
    public:
        PathOptionRow(int mode, juce::String title, juce::String description);
        std::function<void(int)> onChoose;
        int mode;
        juce::String title;
        juce::String description;
        bool selected = false;
        bool collapsed = false;
        bool hovered = false;

        int preferredHeight(int width) const;
        void paintIcon(juce::Graphics& g, float x, float y, float alpha) const;
        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;
        void mouseUp(const juce::MouseEvent& event) override;
        void paint(juce::Graphics& g) override;
    };

    explicit SettingsSection(SettingsSectionServices services = {});
    ~SettingsSection() override;

    // Refreshes the controls; the caller holds `state.lock`. Raises no callback.
    void updateFromState(const AppState& state);
    void setPane(int pane);
    int currentPane() const { return pane_; }
    int heightForPane(int pane) const;
    void applyPreferredHeight();
    void applyIndicator(int style, unsigned int colour);
    void updatePaneVisibility();

    // The capture-path block (Behaviour pane).
    void refreshCapturePathState();
    void refreshPathRows();
    void applyPathPreference(int mode);
    void retryDeviceTap();
    int pathNoteHeight(int width) const;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The indicator palette, in swatch order.
    static constexpr std::array<juce::uint32, 7> kPalette{0xffe0655c, 0xffff3b30, 0xffff9800, 0xff4caf50,
                                                          0xff0a84ff, 0xffc07be0, 0xff2ec5c5};

private:
    void buildSidebar();
    void buildRecordingPane();
    void buildIconPane();
    void buildBehaviourPane();
    void buildSystemPane();
    void chooseFolder();
    void startUninstall();
    void showFolder(const juce::File& folder);
    void layoutRecordingPane(juce::Rectangle<int> content);
    void layoutIconPane(juce::Rectangle<int> content);
    void layoutBehaviourPane(juce::Rectangle<int> content);
    void layoutSystemPane(juce::Rectangle<int> content);
    bool sectionShowing() const;
    std::filesystem::path capturePathFile() const;
    std::filesystem::path tapVerdictsFile() const;

    SettingsSectionServices services_;
    std::unique_ptr<uninstall::Uninstaller> uninstaller_;

    int pane_ = 0;
    SidebarButtonLF sidebarLook_;
    std::array<juce::TextButton, 4> sidebarButtons_;

    // Recording pane.
    juce::Label recRateLabel_, bitDepthLabel_, folderLabel_;
    juce::Label folderPathLabel_;
    juce::ComboBox rateCombo_, bitDepthCombo_;
    juce::TextButton changeButton_{"Change..."};

    // Menu-bar icon pane.
    IconPreview preview_;
    juce::Label whileRecordingLabel_;
    juce::TextButton fullIconButton_{"Full icon"}, dotButton_{"Dot"};
    juce::OwnedArray<ColourSwatch> swatches_;
    int indicatorStyle_ = 0;
    juce::uint32 indicatorColour_ = kDefaultIndicatorColour;

    // Behaviour pane, with the capture-path block.
    juce::ToggleButton overlayToggle_{"Show floating overlay"};
    juce::TextButton resetInterfaceButton_{"Reset this interface"};
    bool verdict_ = false;
    std::string deviceUid_;
    int channelCount_ = 0;
    juce::uint32 refreshStamp_ = 0;
    PathOptionRow autoRow_, pairRow_, mixRow_;
    juce::Label pathHeading_, deviceLine_, pathNote_, pathStatus_;
    bool chosenApps_ = false;
    int statusRowTop_ = -1; // where the separator above the status row goes; -1 when none

    // System pane.
    juce::Label daemonLabel_, hotkeyLabel_, hotkeyHelp_;
    juce::ComboBox daemonCombo_;
    juce::TextButton exportLogsButton_{"Export Logs"}, uninstallButton_{"Uninstall Quavermint..."};
    HotkeyCaptureButton hotkeyButton_;
    juce::TextButton resetHotkeyButton_{"Reset"};
};

} // namespace quavermint
