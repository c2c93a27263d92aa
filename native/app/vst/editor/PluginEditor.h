#pragma once

// The window a workstation opens for one instance of the capture plug-in. It owns its controls
// and reads everything it shows from the processor's capture state, recorder and preview player;
// a 33 ms timer turns their changes into texts, visibility, layout and repaints. Record mode
// records and lists takes, Live to track streams into the track; the embedded source picker
// writes the source shared with the menu-bar application and every other instance.
//
// Message thread only. The host deletes it when the window closes; the processor outlives it.

#include "app/picker/SourcePickerView.h"
#include "app/picker/SourceSection.h"
#include "app/vst/QuavermintCapturePlugin.h"
#include "app/vst/editor/DisclosureButton.h"
#include "app/vst/editor/DragOutChip.h"
#include "app/vst/editor/EditorEnvironment.h"
#include "app/vst/editor/EditorLooks.h"
#include "app/vst/editor/EditorStatusChips.h"
#include "app/vst/editor/MeterBallistics.h"
#include "app/vst/editor/ModeChooser.h"
#include "app/vst/editor/RecordButton.h"
#include "app/vst/editor/TakeInfoChips.h"
#include "app/vst/editor/TakeList.h"
#include "app/vst/editor/WaveDragArea.h"
#include "app/vst/editor/WrappedLabel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quavermint {

class PluginEditor final : public juce::AudioProcessorEditor,
                           public juce::DragAndDropContainer,
                           public juce::Timer {
public:
    static constexpr int kTimerMs = 33;
    static constexpr int kMinWidth = 380;
    static constexpr int kMaxWidth = 620;
    static constexpr int kMinHeight = 300;
    static constexpr int kMaxHeight = 880;
    static constexpr int kDefaultWidth = 440;
    static constexpr int kDefaultHeight = 468;
    static constexpr int kPickerWidth = 600;
    static constexpr int kPickerHeight = 640;
    static constexpr std::uint32_t kOfferMs = 6000; // the undo offer and the rename notice
    static constexpr int kScrollBarWidth = 8;

    explicit PluginEditor(QuavermintCapturePlugin& processor, EditorEnvironment environment = EditorEnvironment::standard());
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // --- modes -----------------------------------------------------------------------------------
    void switchToMode(int mode);
    void updateVisibility();
    void setModeChooserVisible(bool show);
    void refreshRecordPanel();
    void refreshTakeList();
    void refreshTakeChips();
    // updateVisibility, resized, fitHeightToContent.
    void relayout();
    void fitHeightToContent();

    // --- take actions ----------------------------------------------------------------------------
    // The items of a take's menu and of the recordings folder's menu, by command id.
    enum class TakeMenuItem : int { saveAs = 1, reveal = 2, deleteTake = 3, rename = 4 };
    enum class FolderMenuItem : int { reveal = 1, change = 2, reset = 3 };

    void recordClicked();
    void startNewTake();
    void showRecordingsFolderMenu();
    void saveTakeAs(int index);
    void dragTakeOut(juce::Component& source, int index);
    void togglePreview(int index);
    void renameTake(int index, juce::String name);
    void showTakeMenu(int index, juce::Rectangle<int> area);
    void askDeleteTake(int takeNumber);
    void deleteTake(int takeNumber);
    void undoDelete();
    void clearList();
    void scrollWaveform(float deltaPixels);
    // Opens a folder (or the folder of a file) with the desktop's file manager.
    void revealInFileManager(const juce::File& fileOrFolder);

    // --- source choice ---------------------------------------------------------------------------
    void setPickerOpen(bool open);
    void persistSourceSelection(bool chooseMode, std::vector<ChosenApp> apps);
    void applyInputChoice(bool on, std::string uid, std::string name);
    void applySystemChoice(bool on);
    void saveSelectionAndRestart(const SourceSelection& selection);
    void restartCaptureOnNewSource();
    void refreshSourceSummary();

    // --- settings --------------------------------------------------------------------------------
    void setOutputEnabled(bool on);
    void chooseMode(unsigned mode);
    void toggleAdvanced();
    void showRoutingHelp();
    void useCaptureHere();
    void startDaemon();
    juce::String readAvailableUpdate() const;
    std::filesystem::path availableUpdatePath() const;

    // --- observers (tests) -----------------------------------------------------------------------
    bool isPickerOpen() const { return pickerOpen; }
    bool isAdvancedOpen() const { return advancedOpen; }
    bool isModeChooserOpen() const { return modeChooserOpen; }
    int getContentHeight() const { return contentHeight; }
    double getWaveScrollSeconds() const { return waveScrollSeconds; }
    const juce::String& getAvailableUpdate() const { return availableUpdate; }
    juce::Colour getStatusDotColour() const { return statusDotColour; }
    const std::vector<StatusChip>& getStatusChips() const { return statusChips; }
    juce::Rectangle<int> getWavePanelArea() const { return wavePanelArea; }
    juce::Rectangle<int> getMeterArea() const { return meterArea; }
    juce::Rectangle<int> getUpdateNoticeArea() const { return updateNoticeArea; }
    std::array<float, 4> getMeterLevels() const { return meters.levels(); }
    std::array<float, 2> getShownPeakHold() const { return meters.shownPeakHold(); }
    // The content scrolls when it is taller than the window.
    juce::Viewport& getViewport() { return viewport; }
    juce::Component& getContent() { return content; }
    // The components by their member names, for the visibility tables of tests.
    juce::Component* componentNamed(const juce::String& name);

private:
    friend struct PluginEditorControls;
    void build();
    void buildHeader();
    void buildGainControls();
    void buildLiveControls();
    void buildRecordControls();
    void buildNoticeControls();
    void bindTakeControls();
    void bindSourcePicker();
    void readMarkerSwitches();
    void setMarker(PluginSwitch which, bool on);
    void commitUndoOffer();
    // The service link's flags, read once a tick.
    struct ServiceView {
        bool connected = false, sandboxBlocked = false, prepared = false, capturing = false;
    };
    // The refresh, one piece per concern; each returns whether the editor's shape changed.
    void tick();
    bool refreshUpdateNotice();
    bool refreshTakes();
    bool refreshStatus(const ServiceView& service);
    bool refreshServiceNotices(const ServiceView& service);
    void refreshSourceWhenDue();
    void refreshFolderSize();
    int layoutContent(int width);
    int layoutHeader(juce::Rectangle<int>& area);
    void layoutFooter(int width);
    void layoutRecordPanel(juce::Rectangle<int>& area);
    void layoutLivePanel(juce::Rectangle<int>& area);
    void layoutSettingsRows(juce::Rectangle<int>& area, const std::vector<juce::Component*>& rows);
    void paintContent(juce::Graphics& g);
    void paintWavePanel(juce::Graphics& g);
    void paintMeter(juce::Graphics& g);
    void paintSettingsPanel(juce::Graphics& g);
    void paintUpdateNotice(juce::Graphics& g);
    bool recording() const;
    CaptureMode mode() const;
    int takeIndexOfNumber(int takeNumber, bool last) const;
    juce::String hostName() const;
    // Runs one of the five entry points that never let an exception out (constructor, destructor,
    // timer, layout, painting): logs and reports it, and the rest of that step is skipped.
    void guarded(const char* entryPoint, const std::function<void()>& body);
    void openAddress(const juce::String& address);

    QuavermintCapturePlugin& processor;
    PluginCaptureState* state;
    EditorEnvironment env;
    HostTexts hostTexts;

    // Header and mode strip.
    juce::Label titleLabel, versionLabel, statusLabel;
    juce::TextButton recordTab{"Record"}, liveTab{"Live to track"};
    SegmentLnf segmentLnf;
    SourceSection sourceSection;
    SourcePickerView sourcePicker;
    bool pickerOpen = false;
    int sizeBeforePickerW = 0, sizeBeforePickerH = 0;
    std::int64_t lastSummaryRefreshMs = 0;

    // Gain and processing.
    juce::Slider gainSlider{juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight};
    juce::Label gainCaptionLabel;
    juce::ToggleButton monoToggle{"Mono"}, dcFilterToggle{"Remove DC offset"};
    DisclosureButton moreSettingsButton;
    bool advancedOpen = false;
    juce::Label errorLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> monoAttachment, dcFilterAttachment;

    // Live to track.
    juce::Label mutedTitleLabel;
    WrappedLabel mutedHelpLabel;
    juce::HyperlinkButton showMeHowLink;
    juce::Image sendsOnlyImage;
    juce::TextButton enableOutputButton{"My routing is set up, send audio"};
    juce::ToggleButton alwaysEnableToggle;
    juce::HyperlinkButton useRecordInsteadLink;
    juce::Label outputTitleLabel;
    juce::TextButton muteOutputButton{"Mute Output"};
    juce::Label routingHintLabel;
    juce::HyperlinkButton guideLink;
    juce::String guideAddress; // the links open their addresses through the desktop, never JUCE's launcher
    juce::ToggleButton startWithOutputOnToggle{"Start with output on"};

    // Record mode.
    RecordButton recordButton;
    juce::Label takeTimeLabel, recordStatusLabel;
    DragOutChip dragChip;
    WaveDragArea waveArea;
    juce::Label sessionHeaderLabel;
    juce::HyperlinkButton clearListLink;
    TakeList takeList;
    juce::Label unusedNoteLabel, undoNoteLabel;
    juce::TextButton undoButton{"Undo"};
    std::uint32_t undoDeadlineMs = 0;
    int takeListSignature = -1;
    bool dragInProgress = false;
    juce::String noticeText;
    std::uint32_t noticeDeadlineMs = 0;
    juce::File shownPreviewFile;
    juce::ToggleButton deleteUnusedToggle{"Delete unused takes at close"};
    juce::ToggleButton nativeRateToggle{"Native capture rate"};
    juce::ToggleButton showKeyToggle{"Show the key"};
    TakeInfoChips takeChips;
    int chipsGeneration = -1;
    RowSwitchLnf rowSwitchLnf;
    juce::HyperlinkButton recordingsFolderButton;
    juce::Label folderSizeLabel;
    juce::HyperlinkButton whichModeLink;
    ModeChooser modeChooser;
    bool modeChooserOpen = false;
    std::unique_ptr<MenuLnf> takeMenuLnf, folderMenuLnf;
    double waveScrollSeconds = 0.0;
    int shownRowCount = 0;

    // Notices, service and status.
    std::uint32_t lastFolderSizeMs = 0;
    bool folderSizeDue = true;
    bool firstTickDone = false;
    juce::String availableUpdate;
    int tickCount = 0;
    juce::Label oneCapturerLabel;
    juce::TextButton useCaptureHereButton{"Use capture here"};
    juce::Label inputDeviceQuestionLabel;
    juce::HyperlinkButton inputDeviceLink;
    bool otherOwnerShown = false;
    juce::Colour statusDotColour{0xff8a8a8e};
    int layoutSignature = -1;
    bool connectedShown = false, liveOutputShown = false;
    int contentHeight = 0;
    juce::Label versionBanner;
    bool outputEnabledShown = false;
    bool connectedSeen = true;
    TooltipLookAndFeel tooltipLnf;
    juce::TooltipWindow tooltipWindow{this, 400};
    juce::TextButton startDaemonButton{"Start Daemon"};
    bool daemonStarting = false; // the button says "Starting..." until the service answers or the start failed
    juce::HyperlinkButton supportLink;
    MeterBallistics meters;

    // Layout results.
    juce::Rectangle<int> tabStripArea, meterArea, scaleArea, mutedCardArea, wavePanelArea, advancedPanelArea,
        updateNoticeArea;
    std::vector<StatusChip> statusChips;
    std::vector<juce::Rectangle<int>> settingsSeparators;
    int contentBottom = 0;
    juce::Rectangle<int> latencyArea; // empty while the host has given no rate and block size
    juce::String shownLatency;
    int layoutWidth = 0; // the content's width: the window's, less the scroll bar while it scrolls

    // Everything but the source picker sits on `content`, which paints what the editor draws
    // itself and scrolls in `viewport` when it is taller than the window.
    class Content final : public juce::Component {
    public:
        explicit Content(PluginEditor& owner) : owner(owner) {}
        void paint(juce::Graphics& g) override { owner.paintContent(g); }

    private:
        PluginEditor& owner;
    };
    Content content{*this};
    juce::Viewport viewport;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PluginEditor)
};

} // namespace quavermint
