/*
 * Builds the four settings panes once, shows one at a time, and turns edits into callbacks for the
 * owner. State comes back through updateFromState, which sets the controls without notifications
 * so that a refresh is not mistaken for an edit. setPane is the hub for switching: it updates
 * visibility, refreshes the capture-path data if that pane is shown, and then settles the height,
 * which depends on what the refresh left visible. Dialog callbacks hold a SafePointer because the
 * component may be gone when they run.
 */
#include "app/tray/settingswindow/SettingsSection.h"

#include "app/tray/desktop/GlobalHotkey.h"
#include "core/util/CapturePathPreferences.h"
#include "app/tray/settingswindow/FolderPathText.h"
#include "app/tray/uninstall/UninstallOutcomeBox.h"
#include "app/tray/uninstall/Uninstaller.h"

namespace quavermint {
namespace {

constexpr juce::uint32 kBackground = 0xff1e1e1e;
constexpr juce::uint32 kSidebarFill = 0xff242426;
constexpr juce::uint32 kLine = 0xff3a3a3a;
constexpr juce::uint32 kText = 0xffe0e0e0;
constexpr juce::uint32 kDimText = 0xff888888;
constexpr juce::uint32 kBlue = 0xff0a84ff;
// All radio buttons here are children of the same component, so separate group ids keep a sidebar
// click from switching off an indicator button.
constexpr int kSidebarRadioGroup = 1;
constexpr int kIndicatorRadioGroup = 2;
constexpr int kHotkeyDefaultKey = 82; // 'R'

// Rate combo: item id i + 1 carries kRates[i]; 0 is "Auto".
constexpr std::array<unsigned int, 9> kRates{0, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
// The order has to match the items added to the bit-depth combo, since the item id is used as an
// index.
constexpr std::array<int, 3> kBitDepths{16, 24, 32};

// The position in this list is the pane number that setPane, the visibility code and the height
// code work with.
const char* const kPaneNames[] = {"Recording", "Tray icon", "Behaviour", "System"};

void styleLabel(juce::Label& label, const juce::String& text, float size, juce::uint32 colour,
                juce::Justification justification = juce::Justification::centredLeft) {
    label.setText(text, juce::dontSendNotification);
    // The name follows the text, so callers that pass an empty text give the label a name of its
    // own afterwards.
    label.setName(text);
    label.setFont(juce::Font(size));
    label.setColour(juce::Label::textColourId, juce::Colour(colour));
    label.setJustificationType(justification);
    // Without a border the text starts exactly at the label's left edge, in line with the rest of
    // the column.
    label.setBorderSize({});
}

void styleCombo(juce::ComboBox& combo, const juce::String& name) {
    combo.setName(name);
    combo.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff222224));
    combo.setColour(juce::ComboBox::outlineColourId, juce::Colour(kLine));
    combo.setColour(juce::ComboBox::textColourId, juce::Colour(kText));
    combo.setColour(juce::ComboBox::arrowColourId, juce::Colour(kDimText));
}

void styleFlatButton(juce::TextButton& button, juce::uint32 textColour) {
    button.setName(button.getButtonText());
    button.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(textColour));
}

// A standard row: the label at the left, its control at L + 78, 150 × 24, 2 below the row top.
void placeRow(juce::Rectangle<int> content, int rowTop, juce::Label& label, juce::Component* control) {
    label.setBounds(content.getX(), rowTop, std::min(78, content.getWidth()), 28);
    if (control != nullptr) {
        // With content 100 wide the control gets 22, and below 78 it gets 0 instead of a negative
        // width.
        control->setBounds(content.getX() + 78, rowTop + 2, std::max(0, std::min(150, content.getWidth() - 78)), 24);
    }
}

// Calls the callback if one is set, so the owner may leave any event it does not need unconnected.
template <typename Callback, typename... Args>
void raise(const Callback& callback, Args&&... args) {
    if (callback) {
        callback(std::forward<Args>(args)...);
    }
}

} // namespace

SettingsSection::SettingsSection(SettingsSectionServices services)
    : services_(std::move(services)),
      autoRow_(kCapturePathAuto, "Automatic",
               "Finds the cleanest path for this interface, and moves off it the moment it stops carrying your "
               "audio."),
      pairRow_(kCapturePathPair, "One output pair",
               "An exact, bit-for-bit copy of the pair this computer plays to. Nothing else on the interface is "
               "recorded, so it is silent if your audio is elsewhere."),
      mixRow_(kCapturePathMix, "All outputs, mixed",
              "Everything the interface is playing, summed to stereo. Always catches the audio, at a small cost in "
              "exactness.") {
    // The panes are built before setSize, because that triggers resized, which can place only the
    // swatches that exist by then.
    buildSidebar();
    buildRecordingPane();
    buildIconPane();
    buildBehaviourPane();
    buildSystemPane();
    setSize(kWidth, kMinHeight);
    // The height already equals kMinHeight at this point, so this takes the plain layout branch of
    // applyPreferredHeight.
    setPane(0);
}

SettingsSection::~SettingsSection() {
    for (auto& button : sidebarButtons_) {
        // The buttons point at sidebarLook_, a member of this object, and must let go of it before
        // the members are destroyed.
        button.setLookAndFeel(nullptr);
    }
}

// --- construction -----------------------------------------------------------------------------

void SettingsSection::buildSidebar() {
    for (int i = 0; i < 4; ++i) {
        auto& button = sidebarButtons_[static_cast<std::size_t>(i)];
        button.setButtonText(kPaneNames[i]);
        button.setName(kPaneNames[i]);
        button.setLookAndFeel(&sidebarLook_);
        button.setClickingTogglesState(true);
        button.setRadioGroupId(kSidebarRadioGroup);
        // A radio button switched off by its neighbour reports a click too: only the one turned on counts.
        button.onClick = [this, i, &button] {
            if (button.getToggleState()) {
                setPane(i);
            }
        };
        addAndMakeVisible(button);
    }
}

void SettingsSection::buildRecordingPane() {
    styleLabel(recRateLabel_, "Rec Rate", 13.5f, kDimText);
    styleLabel(bitDepthLabel_, "Bit Depth", 13.5f, kDimText);
    styleLabel(folderLabel_, "Folder", 13.5f, kDimText);
    styleLabel(folderPathLabel_, {}, 13.0f, kText);
    folderPathLabel_.setName("folder path");
    // A scale of 1 stops the label from squeezing a long path horizontally.
    folderPathLabel_.setMinimumHorizontalScale(1.0f);

    styleCombo(rateCombo_, "rate");
    for (std::size_t i = 0; i < kRates.size(); ++i) {
        rateCombo_.addItem(kRates[i] == 0 ? juce::String("Auto") : juce::String(kRates[i]), static_cast<int>(i) + 1);
    }
    rateCombo_.setSelectedId(1, juce::dontSendNotification);
    rateCombo_.onChange = [this] {
        const int id = rateCombo_.getSelectedId();
        // An id of 0 means that nothing is selected and would index before the array. Id 3 gives
        // kRates[2], which is 48000.
        if (id >= 1 && id <= static_cast<int>(kRates.size())) {
            raise(onSampleRateChanged, kRates[static_cast<std::size_t>(id - 1)]);
        }
    };

    styleCombo(bitDepthCombo_, "bit depth");
    bitDepthCombo_.addItem("16-bit", 1);
    bitDepthCombo_.addItem("24-bit", 2);
    bitDepthCombo_.addItem("32-bit float", 3);
    bitDepthCombo_.setSelectedId(3, juce::dontSendNotification);
    bitDepthCombo_.onChange = [this] {
        const int id = bitDepthCombo_.getSelectedId();
        // Same mapping as for the rate: id 2 gives kBitDepths[1], which is 24.
        if (id >= 1 && id <= static_cast<int>(kBitDepths.size())) {
            raise(onBitDepthChanged, kBitDepths[static_cast<std::size_t>(id - 1)]);
        }
    };

    changeButton_.setName("Change...");
    changeButton_.onClick = [this] { chooseFolder(); };

    // addChildComponent adds the controls hidden; updatePaneVisibility shows them when their pane
    // is chosen.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &recRateLabel_, &bitDepthLabel_, &folderLabel_, &folderPathLabel_, &rateCombo_, &bitDepthCombo_,
             &changeButton_}) {
        addChildComponent(c);
    }
}

void SettingsSection::buildIconPane() {
    addChildComponent(preview_);
    styleLabel(whileRecordingLabel_, "while recording", 10.0f, 0xff6a6a6a, juce::Justification::centred);
    addChildComponent(whileRecordingLabel_);

    for (auto* button : {&fullIconButton_, &dotButton_}) {
        button->setName(button->getButtonText());
        button->setClickingTogglesState(true);
        button->setRadioGroupId(kIndicatorRadioGroup);
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::buttonOnColourId, juce::Colour(kBlue));
        button->setColour(juce::TextButton::textColourOffId, juce::Colour(kDimText));
        button->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        addChildComponent(button);
    }
    fullIconButton_.setConnectedEdges(juce::Button::ConnectedOnRight);
    dotButton_.setConnectedEdges(juce::Button::ConnectedOnLeft);
    // Set without a notification and before the click handlers exist, so building the pane raises
    // no change.
    fullIconButton_.setToggleState(true, juce::dontSendNotification);
    fullIconButton_.onClick = [this] {
        // The button being switched off reports a click too; returning here keeps one user click
        // to one callback.
        if (!fullIconButton_.getToggleState()) {
            return;
        }
        // The preview and the buttons change at once, without waiting for the owner to send the
        // new state back.
        applyIndicator(0, indicatorColour_);
        raise(onIndicatorStyleChanged, 0);
    };
    dotButton_.onClick = [this] {
        if (!dotButton_.getToggleState()) {
            return;
        }
        applyIndicator(1, indicatorColour_);
        raise(onIndicatorStyleChanged, 1);
    };

    for (const juce::uint32 colour : kPalette) {
        auto* swatch = swatches_.add(new ColourSwatch(colour));
        // The colour is captured by value because the loop variable is gone by the time of a
        // click. The style in use at that moment is kept.
        swatch->onClick = [this, colour] {
            applyIndicator(indicatorStyle_, colour);
            raise(onIndicatorColourChanged, static_cast<unsigned int>(colour));
        };
        addChildComponent(swatch);
    }
    // Runs after the swatches exist, so the one matching the current colour starts out selected.
    applyIndicator(indicatorStyle_, indicatorColour_);
}

void SettingsSection::buildBehaviourPane() {
    overlayToggle_.setName("Show floating overlay");
    overlayToggle_.setColour(juce::ToggleButton::textColourId, juce::Colour(kText));
    overlayToggle_.onClick = [this] { raise(onOverlayChanged, overlayToggle_.getToggleState()); };
    addChildComponent(overlayToggle_);

    styleLabel(pathHeading_, "Capture path", 13.0f, kText);
    // styleLabel has already set a plain font, so the bold one must come after it; the device line
    // and the note below rely on the same order.
    pathHeading_.setFont(juce::Font(13.0f, juce::Font::bold));
    styleLabel(deviceLine_, {}, 11.5f, kDimText);
    deviceLine_.setName("device line");
    deviceLine_.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 11.5f, juce::Font::plain));
    styleLabel(pathNote_, {}, 11.5f, kDimText, juce::Justification::topLeft);
    pathNote_.setName("path note");
    pathNote_.setMinimumHorizontalScale(1.0f);
    pathNote_.setFont(juce::Font(11.5f, juce::Font::italic));
    styleLabel(pathStatus_, {}, 11.5f, kDimText);
    pathStatus_.setName("path status");

    resetInterfaceButton_.setName("Reset this interface");
    resetInterfaceButton_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2a2a2a));
    resetInterfaceButton_.setColour(juce::TextButton::textColourOffId, juce::Colour(kBlue));
    resetInterfaceButton_.onClick = [this] { retryDeviceTap(); };

    for (auto* row : {&autoRow_, &pairRow_, &mixRow_}) {
        // The rows do not mark themselves as selected; a click only hands the mode on to
        // applyPathPreference.
        row->onChoose = [this](int mode) { applyPathPreference(mode); };
        addChildComponent(row);
    }
    for (juce::Component* c : std::initializer_list<juce::Component*>{&pathHeading_, &deviceLine_, &pathNote_,
                                                                       &pathStatus_, &resetInterfaceButton_}) {
        addChildComponent(c);
    }
}

void SettingsSection::buildSystemPane() {
    styleLabel(daemonLabel_, "Daemon", 13.5f, kDimText);
    styleLabel(hotkeyLabel_, "Hotkey", 13.5f, kDimText);
    styleLabel(hotkeyHelp_,
               "A letter or number with Ctrl, Alt or Super. Backspace clears it. If a shortcut stops working in "
               "your DAW, this is probably why.",
               11.0f, kDimText, juce::Justification::topLeft);
    hotkeyHelp_.setName("hotkey help");
    hotkeyHelp_.setMinimumHorizontalScale(1.0f); // wraps onto a second line instead of squeezing

    styleCombo(daemonCombo_, "daemon");
    daemonCombo_.addItem("Always on", 1);
    daemonCombo_.addItem("On-demand", 2);
    daemonCombo_.setSelectedId(1, juce::dontSendNotification);
    daemonCombo_.onChange = [this] {
        // Any id other than 2 is reported as the always-on mode, so the owner receives one of two
        // known values.
        raise(onDaemonModeChanged,
              juce::String(daemonCombo_.getSelectedId() == 2 ? kDaemonModeOnDemand : kDaemonModeAlways));
    };

    exportLogsButton_.setName("Export Logs");
    exportLogsButton_.onClick = [this] { raise(onExportLogs); };
    styleFlatButton(uninstallButton_, 0xffcc4444);
    uninstallButton_.onClick = [this] { startUninstall(); };
    styleFlatButton(resetHotkeyButton_, kDimText);
    resetHotkeyButton_.onClick = [this] {
        // Reset uses the same callback as a typed chord, so the owner handles both alike. The
        // button's text follows with the next updateFromState.
        raise(onHotkeyChanged, GlobalHotkey::defaultModifiers(), kHotkeyDefaultKey);
    };

    hotkeyButton_.setName("hotkey");
    hotkeyButton_.onChordChanged = [this](unsigned mods, int key) { raise(onHotkeyChanged, mods, key); };
    hotkeyButton_.onCaptureModeChanged = [this](bool on) { raise(onHotkeyCaptureActive, on); };

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &daemonLabel_, &hotkeyLabel_, &hotkeyHelp_, &daemonCombo_, &exportLogsButton_, &uninstallButton_,
             &hotkeyButton_, &resetHotkeyButton_}) {
        addChildComponent(c);
    }
}

// --- panes ------------------------------------------------------------------------------------

void SettingsSection::setPane(int pane) {
    // Out-of-range numbers go to the nearest pane: -1 becomes 0 and 7 becomes 3.
    pane_ = std::clamp(pane, 0, 3);
    for (int i = 0; i < 4; ++i) {
        // Without a notification the toggle does not fire onClick, which would call setPane again.
        sidebarButtons_[static_cast<std::size_t>(i)].setToggleState(i == pane_, juce::dontSendNotification);
    }
    // The order matters: the capture-path refresh may show the note, the status line or the reset
    // button, and the height is worked out from what is visible afterwards.
    updatePaneVisibility();
    if (pane_ == 2) {
        refreshCapturePathState();
    }
    applyPreferredHeight();
    repaint();
}

void SettingsSection::updatePaneVisibility() {
    const auto show = [](std::initializer_list<juce::Component*> components, bool visible) {
        for (auto* c : components) {
            c->setVisible(visible);
        }
    };
    show({&recRateLabel_, &rateCombo_, &bitDepthLabel_, &bitDepthCombo_, &folderLabel_, &folderPathLabel_,
          &changeButton_},
         pane_ == 0);
    show({&preview_, &whileRecordingLabel_, &fullIconButton_, &dotButton_}, pane_ == 1);
    // The swatches are created from the palette in a loop, so they are walked here instead of
    // being listed by name.
    for (auto* swatch : swatches_) {
        swatch->setVisible(pane_ == 1);
    }
    show({&overlayToggle_, &pathHeading_, &deviceLine_, &autoRow_, &pairRow_, &mixRow_}, pane_ == 2);
    if (pane_ != 2) {
        // Entering the pane again lets the capture-path refresh decide.
        show({&pathNote_, &pathStatus_, &resetInterfaceButton_}, false);
    }
    show({&daemonLabel_, &daemonCombo_, &hotkeyLabel_, &hotkeyButton_, &resetHotkeyButton_, &hotkeyHelp_,
          &exportLogsButton_, &uninstallButton_},
         pane_ == 3);
}

int SettingsSection::heightForPane(int pane) const {
    if (pane != 2) {
        return kMinHeight;
    }
    // Heights are worked out for this fixed width, not the current one, so the answer does not
    // depend on the layout being up to date.
    constexpr int kContentWidth = 456;
    // The fixed part of the pane, without the option rows. Three collapsed rows of 30 bring it to
    // 235, and a visible status line to 274, before the minimum is applied.
    int height = 145;
    for (const auto* row : {&autoRow_, &pairRow_, &mixRow_}) {
        height += row->preferredHeight(kContentWidth);
    }
    // isVisible reads the label's own flag, so this also works while the window is not on screen.
    if (pathNote_.isVisible()) {
        height += pathNoteHeight(kContentWidth + 5);
    }
    if (pathStatus_.isVisible()) {
        height += 39;
    }
    return std::max(kMinHeight, height);
}

void SettingsSection::applyPreferredHeight() {
    const int height = heightForPane(pane_);
    // When the height must change and someone listens, the owner resizes the component and the
    // layout follows from that. Otherwise the layout runs here, because visibility may have
    // changed while the size did not.
    if (height != getHeight() && onPreferredHeightChanged) {
        onPreferredHeightChanged(height);
    } else {
        resized();
    }
}

// Shared by the click handlers and updateFromState. It raises no callback itself, so applying a
// received state cannot send it out again.
void SettingsSection::applyIndicator(int style, unsigned int colour) {
    indicatorStyle_ = style;
    indicatorColour_ = colour;
    fullIconButton_.setToggleState(style == 0, juce::dontSendNotification);
    dotButton_.setToggleState(style == 1, juce::dontSendNotification);
    for (auto* swatch : swatches_) {
        const bool selected = swatch->colour == colour;
        // Only swatches whose selection changed are repainted, since this runs on every state
        // update.
        if (swatch->selected != selected) {
            swatch->selected = selected;
            swatch->repaint();
        }
    }
    preview_.style = style;
    preview_.colour = colour;
    preview_.repaint();
}

// --- state ------------------------------------------------------------------------------------

void SettingsSection::updateFromState(const AppState& state) {
    // A rate that is not in the list leaves the combo as it was. For 48000 the index is 2 and the
    // selected id 3.
    if (const auto rate = std::find(kRates.begin(), kRates.end(), state.recordingSampleRate); rate != kRates.end()) {
        rateCombo_.setSelectedId(static_cast<int>(rate - kRates.begin()) + 1, juce::dontSendNotification);
    }
    if (const auto depth = std::find(kBitDepths.begin(), kBitDepths.end(), state.recordingBitDepth);
        depth != kBitDepths.end()) {
        bitDepthCombo_.setSelectedId(static_cast<int>(depth - kBitDepths.begin()) + 1, juce::dontSendNotification);
    }
    overlayToggle_.setToggleState(state.showOverlay, juce::dontSendNotification);
    // Choose mode with an empty list does not count as recording chosen apps.
    chosenApps_ = state.chooseMode && !state.chosenApps.empty();

    if (pane_ == 2 && sectionShowing()) {
        // State updates may come often, so the refresh waits until more than 1999 ms have passed
        // since refreshStamp_: with a stamp of 5000, a counter of 6999 does nothing and 7000
        // refreshes.
        if (juce::Time::getMillisecondCounter() - refreshStamp_ > 1999) {
            refreshCapturePathState();
        }
    } else {
        // Clearing the stamp makes the elapsed time look long, so the first update after the pane
        // is on screen again normally refreshes without the wait.
        refreshStamp_ = 0;
    }

    // Every style other than 1 becomes 0, the same split that IconPreview makes when painting.
    applyIndicator(state.indicatorStyle == 1 ? 1 : 0, state.indicatorColour);
    // An unknown daemon mode is shown as "Always on".
    daemonCombo_.setSelectedId(state.daemonMode == kDaemonModeOnDemand ? 2 : 1, juce::dontSendNotification);
    hotkeyButton_.setDisplayedBinding(state.hotkeyModifiers, state.hotkeyKey);
    // While the folder does not exist, the label keeps the path it showed before.
    if (state.recordingFolder.isDirectory()) {
        showFolder(state.recordingFolder);
    }
}

void SettingsSection::showFolder(const juce::File& folder) {
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    const std::string shown =
        tray::abbreviatedFolderPath(folder.getFullPathName().toStdString(), home.toStdString());
    // The path is converted explicitly as UTF-8 so that non-ASCII folder names display correctly.
    folderPathLabel_.setText(juce::String::fromUTF8(shown.c_str()), juce::dontSendNotification);
}

bool SettingsSection::sectionShowing() const {
    // A supplied isShowing function takes precedence over the component's own answer, which allows
    // use without a real window.
    return services_.isShowing ? services_.isShowing() : isShowing();
}

// --- actions ----------------------------------------------------------------------------------

void SettingsSection::chooseFolder() {
    // A chooser passed in with the services is kept; the native one is created at first use when
    // there is none.
    if (!services_.folderChooser) {
        services_.folderChooser = std::make_shared<tray::NativeFolderChooser>();
    }
    juce::Component::SafePointer<SettingsSection> self(this);
    services_.folderChooser->chooseFolder([self](const juce::File& folder) {
        // The section may have been closed while the dialog was open, a cancelled dialog gives an
        // empty File, and a chosen path may not be a directory; none of these reaches the owner.
        // The label is not changed here but by the next updateFromState.
        if (self != nullptr && folder != juce::File() && folder.isDirectory()) {
            raise(self->onFolderChanged, folder);
        }
    });
}

// Nothing runs before the user has said yes: the question's default answer is "Cancel".
void SettingsSection::startUninstall() {
    uninstall::confirmUninstall([self = juce::Component::SafePointer<SettingsSection>(this)] {
        if (self == nullptr) {
            return;
        }
        // A supplied uninstall action replaces the built-in one completely, so no Uninstaller is
        // created in that case.
        if (self->services_.startUninstall) {
            self->services_.startUninstall();
            return;
        }
        // Held in a member so that it outlives this callback and is used again if the user asks a
        // second time.
        if (!self->uninstaller_) {
            self->uninstaller_ = std::make_unique<uninstall::Uninstaller>(uninstall::installedUninstallPaths(),
                                                                          uninstall::pkexecRunner(),
                                                                          uninstall::messageBoxOutcomeHandler());
        }
        self->uninstaller_->start();
    });
}

// --- layout and painting ----------------------------------------------------------------------

void SettingsSection::resized() {
    const int w = getWidth();
    const int h = getHeight();
    // The sidebar shrinks with a very narrow component, and the max calls below keep every width
    // and height from going negative.
    const int sidebar = std::min(w, kSidebarWidth);
    for (int i = 0; i < 4; ++i) {
        sidebarButtons_[static_cast<std::size_t>(i)].setBounds(10, 16 + 36 * i, std::max(0, sidebar - 20), 32);
    }
    // Margins of 22 at the sides and 20 above and below. A sidebar of 160 in a width of 660 gives
    // a left edge of 182 and a width of 456, the figures paint and heightForPane use as constants.
    const juce::Rectangle<int> content(sidebar + 22, 20, std::max(0, w - sidebar - 44), std::max(0, h - 40));
    // Hidden panes are laid out as well, so their controls have valid bounds before they are
    // shown.
    layoutRecordingPane(content);
    layoutIconPane(content);
    layoutBehaviourPane(content);
    layoutSystemPane(content);
}

void SettingsSection::layoutRecordingPane(juce::Rectangle<int> content) {
    const int top = content.getY();
    placeRow(content, top, recRateLabel_, &rateCombo_);
    placeRow(content, top + 40, bitDepthLabel_, &bitDepthCombo_);
    placeRow(content, top + 80, folderLabel_, nullptr);
    const int changeWidth = std::min(80, content.getWidth());
    // The button is placed first at the right edge and the path label takes what is left. For
    // content at 182 with a width of 456, the button starts at 558 and the label is 292 wide.
    changeButton_.setBounds(content.getRight() - changeWidth, top + 82, changeWidth, 24);
    const int pathLeft = content.getX() + 78;
    folderPathLabel_.setBounds(pathLeft, top + 80, std::max(0, changeButton_.getX() - 6 - pathLeft), 28);
}

void SettingsSection::layoutIconPane(juce::Rectangle<int> content) {
    const int left = content.getX();
    const int top = content.getY();
    preview_.setBounds(left, top, 140, 40);
    whileRecordingLabel_.setBounds(left, top + 42, 140, 16);
    // Both halves together take at most 240, beside the 140-wide preview and a gap of 14. A
    // content width of 456 leaves 302, which is capped, so each half is 120.
    const int segments = std::max(0, std::min(content.getWidth() - 154, 240));
    fullIconButton_.setBounds(left + 154, top, segments / 2, 32);
    dotButton_.setBounds(left + 154 + segments / 2, top, segments / 2, 32);
    for (int i = 0; i < swatches_.size(); ++i) {
        swatches_[i]->setBounds(left + i * (26 + 8), top + 74, 26, 28);
    }
}

void SettingsSection::layoutSystemPane(juce::Rectangle<int> content) {
    const int left = content.getX();
    const int top = content.getY();
    placeRow(content, top, daemonLabel_, &daemonCombo_);
    placeRow(content, top + 40, hotkeyLabel_, nullptr);
    const int resetWidth = std::min(54, content.getWidth());
    resetHotkeyButton_.setBounds(content.getRight() - resetWidth, top + 42, resetWidth, 24);
    const int hotkeyLeft = left + 78;
    // The field grows up to 170 and shrinks to 0 before it would run into the reset button, from
    // which it stays 6 away.
    hotkeyButton_.setBounds(hotkeyLeft, top + 42, std::clamp(resetHotkeyButton_.getX() - hotkeyLeft - 6, 0, 170), 24);
    hotkeyHelp_.setBounds(left, top + 80, content.getWidth(), 30);
    // Placed from the help text's bottom edge, so it moves along if that text gets a different
    // height.
    exportLogsButton_.setBounds(left, hotkeyHelp_.getBottom() + 2, std::min(150, content.getWidth()), 24);
    // Anchored to the bottom of the content, so extra height opens up between this button and the
    // others.
    uninstallButton_.setBounds(left, content.getBottom() - 30, std::min(220, content.getWidth()), 30);
}

void SettingsSection::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kBackground));
    g.setColour(juce::Colour(kSidebarFill));
    g.fillRect(0, 0, std::min(getWidth(), kSidebarWidth), getHeight());
    g.setColour(juce::Colour(kLine));
    g.fillRect(kSidebarWidth, 0, 1, getHeight());
    // The rule above the status line still uses kLine from the sidebar's edge. It sits 10 above
    // the status row and spans the content width; a negative statusRowTop_ draws none.
    if (pane_ == 2 && pathStatus_.isVisible() && statusRowTop_ >= 0) {
        g.fillRect(182, statusRowTop_ - 10, std::max(0, getWidth() - 22 - 182), 1);
    }
}

} // namespace quavermint
