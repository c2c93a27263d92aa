/*
 * Turns each AppState snapshot into texts, visibilities and a window size, and passes clicks on to
 * the bound callbacks. updateFromState and setPickerOpen first settle which pieces show, then call
 * updateLayout, which works out the size from them, places the window and lays out the children at
 * that size. On the desktop, placement remembers what was asked of the window system, so late
 * reports coming in through resized and moved do not upset the layout. inLayout marks bounds
 * changes the panel makes itself, which must not be taken for such reports. Losing the keyboard
 * focus starts a short timer that hides the panel unless the focus comes back.
 */
#include "app/tray/panel/TrayPopupPanel.h"

#include "app/picker/PaintedTexts.h"
#include "app/tray/desktop/HotkeyChord.h"
#include "app/tray/panel/DesktopOpen.h"
#include "app/tray/panel/PanelColours.h"
#include "app/tray/panel/PanelGeometry.h"
#include "app/tray/panel/PanelLabels.h"
#include "app/tray/panel/TrayTexts.h"
#include "app/tray/screen/WorkArea.h"

#include <algorithm>
#include <chrono>

using quavermint::picker::paintText;

using namespace quavermint::tray;

namespace {

constexpr juce::uint32 kBackground = 0xff1e1e1e;
constexpr juce::uint32 kLine = 0xff3a3a3a;
constexpr juce::uint32 kBlue = 0xff0a84ff;

constexpr int kInitialWidth = 300;
constexpr int kInitialHeight = 340;
constexpr int kHeaderHeight = 40;
constexpr int kBannerGap = 6;
constexpr int kBannerHeight = 40;
constexpr int kSectionGap = 4;
constexpr int kSettingsButtonHeight = 24;
// Made of the header (40), five gaps of 4, the status section (120) and the settings button (24),
// which is 204, and 60 left below the button for the footer. Control, source and record heights
// are added in updateLayout. Change this along with any of those parts or with the pieces placed
// in layOutConnected.
constexpr int kConnectedFixedHeight = 264; // with the status section at its height without an error line
// layOutServiceDown ends at 218 under the header of 40 when there is no banner, which leaves 72
// for the footer.
constexpr int kServiceDownHeight = 290;
// Long enough for the focus to leave the panel and return without the panel closing in between.
constexpr int kHideDelayMs = 50;

const char* const kSupportEmail = QUAVERMINT_SUPPORT_EMAIL;
const char* const kSiteAddress = QUAVERMINT_SITE_ADDRESS;

juce::String applicationVersion() {
    // There is no application object when the panel is built outside a running JUCE application;
    // the built-in version stands in then.
    if (auto* app = juce::JUCEApplicationBase::getInstance()) {
        return app->getApplicationVersion();
    }
    return QUAVERMINT_APP_VERSION;
}

void styleLink(juce::HyperlinkButton& link, const juce::String& text, const juce::String& tooltip,
               juce::Justification justification) {
    link.setButtonText(text);
    link.setTooltip(tooltip);
    // The false keeps the font at 10.5 instead of letting JUCE fit it to the height of the button.
    link.setFont(juce::Font(10.5f), false, justification);
    link.setColour(juce::HyperlinkButton::textColourId, juce::Colour(kBlue));
}

void styleQuietButton(juce::TextButton& button) {
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(kDim));
}

// Calls `callback` with the arguments when it is bound.
template <typename Callback, typename... Arguments>
void forward(const Callback& callback, Arguments&&... arguments) {
    if (callback) {
        callback(std::forward<Arguments>(arguments)...);
    }
}

} // namespace

void TrayPopupPanel::ClickableLabel::mouseUp(const juce::MouseEvent& event) {
    // A press that is dragged off the label before the release does nothing, as with a button.
    if (onClick && getLocalBounds().contains(event.getPosition())) {
        onClick();
    }
}

// `appState` is kept by reference and must outlive the panel. The visibilities set here are
// starting values, which updateFromState replaces according to the connection.
TrayPopupPanel::TrayPopupPanel(quavermint::AppState& appState, Services services)
    : recordSection(appState), picker(std::move(services.picker)), state(appState) {
    attachLinuxInputs(picker, std::move(services.inputs));
    openAddress = [](const juce::String& address) { openWithDesktop(address.toStdString()); };

    styleLabel(titleLabel, "Quavermint", juce::Font(15.0f, juce::Font::bold), 0xffe0e0e0, juce::Justification::centredLeft);
    styleLabel(statusLabel, {}, juce::Font(11.0f), kDim, juce::Justification::centredRight);
    styleLabel(hotkeyLabel, {}, juce::Font(11.0f, juce::Font::bold), kDim, juce::Justification::centredRight);
    hotkeyLabel.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    hotkeyLabel.setTooltip("Global hotkey, press anywhere to start or stop recording. Click to change it.");
    styleLabel(daemonTitle, "Daemon Not Running", juce::Font(15.0f, juce::Font::bold), 0xffff9800,
               juce::Justification::centred);
    styleLabel(daemonBody, "Quavermint daemon is not running.\nStart it to enable audio capture.", juce::Font(11.0f), kDim,
               juce::Justification::centred);
    styleLabel(versionLabel, "v" + applicationVersion() + juce::String::fromUTF8("  \xc2\xb7"), juce::Font(10.5f), kDim,
               juce::Justification::centredLeft);
    versionLabel.setBorderSize({0, 0, 0, 0});
    styleQuietButton(settingsButton);
    styleQuietButton(quitButton);
    sourceSection.setStyle(SourceSection::Style::compact);

    addAndMakeVisible(titleLabel);
    addAndMakeVisible(statusLabel);
    addAndMakeVisible(hotkeyLabel);
    addChildComponent(updateBanner);
    addAndMakeVisible(statusSection);
    addAndMakeVisible(controlSection);
    addAndMakeVisible(sourceSection);
    addAndMakeVisible(recordSection);
    addChildComponent(picker);
    addAndMakeVisible(settingsButton);
    addChildComponent(daemonTitle);
    addChildComponent(daemonBody);
    addChildComponent(startDaemonButton);
    addAndMakeVisible(versionLabel);
    addAndMakeVisible(quitButton);
    addAndMakeVisible(supportLink);
    addAndMakeVisible(guidesLink);

    bindSections();
    bindPicker();
    bindFooter();

    setWantsKeyboardFocus(true); // losing the focus hides the panel, so it must be able to have it
    // Runs resized and so a first layout. The panel is not connected yet, so it leaves the
    // constructor at the service-down height, 300 x 290, not at the 340 given here.
    setSize(kInitialWidth, kInitialHeight);
}

TrayPopupPanel::~TrayPopupPanel() {
    // The settings go explicitly, while every other member is still alive, instead of in the
    // middle of the members' own destruction.
    stopTimer();
    settings.reset();
}

void TrayPopupPanel::bindSections() {
    // Each lambda looks at the panel's callback when the event comes, not now, so the application
    // may bind or replace callbacks after construction.
    recordSection.onStartRecording = [this] { forward(onStartRecording); };
    recordSection.onStopRecording = [this] { forward(onStopRecording); };
    recordSection.onDiscardRecording = [this] { forward(onDiscardRecording); };
    recordSection.onLayoutChanged = [this] { updateLayout(); };
    controlSection.onFeedbackProtectionChanged = [this](bool on) { forward(onFeedbackProtectionChanged, on); };
    sourceSection.onClick = [this] { setPickerOpen(true); };
    startDaemonButton.onClick = [this] { forward(onStartDaemon); };
    settingsButton.onClick = [this] { openSettings(); };
    hotkeyLabel.onClick = [this] {
        openSettings();
        // Checked again because openSettings does nothing, and reports nothing, when no settings
        // have been set.
        if (settings) {
            settings->setPane(3);
        }
    };
    updateBanner.onClick = [this] { forward(onInstallUpdate); };
}

void TrayPopupPanel::bindPicker() {
    picker.onChooseModeChanged = [this](bool choose) { forward(onSourceModeChanged, choose); };
    picker.onAppsChanged = [this](std::vector<quavermint::ChosenApp> apps) { forward(onChosenAppsChanged, std::move(apps)); };
    picker.onInputChanged = [this](bool on, std::string uid, std::string name) {
        forward(onInputChanged, on, std::move(uid), std::move(name));
    };
    picker.onSystemChanged = [this](bool on) { forward(onSystemAudioChanged, on); };
    // Done closes the picker through the same path as a recording that starts, so both restore the
    // closed face alike.
    picker.onDone = [this] { setPickerOpen(false); };
}

// The links open through the desktop, never through JUCE's browser launch (a shell command line).
void TrayPopupPanel::bindFooter() {
    const juce::String email = juce::String::fromUTF8(kSupportEmail);
    styleLink(supportLink, email, juce::String::fromUTF8("Email support \xe2\x80\x94 opens your mail client"),
              juce::Justification::centredRight);
    styleLink(guidesLink, "DAW guides", "Open the Quavermint DAW setup guides", juce::Justification::centredLeft);
    // The link is given no URL, so JUCE's own click handling has nothing to launch and this
    // handler alone opens the address. `email` is copied into the lambda because the local is gone
    // by the time of a click.
    supportLink.onClick = [this, email] {
        // RFC 6068: a blank in a mailto query is %20, never '+'.
        forward(openAddress, "mailto:" + email + "?subject=Quavermint%20support");
    };
    guidesLink.onClick = [this] { forward(openAddress, juce::String::fromUTF8(kSiteAddress) + "/guides"); };
    quitButton.onClick = [] {
        if (auto* app = juce::JUCEApplicationBase::getInstance()) {
            // Asks the application to quit, which lets it finish or refuse, instead of ending the
            // message loop directly.
            app->systemRequestedQuit();
        }
    };
}

void TrayPopupPanel::updateFromState(const quavermint::AppState& appState) {
    // Set before anything else: the visibilities below depend on it, and so does
    // setPickerOpen(false), which may run further down.
    connected = appState.connected;
    statusLabel.setText(connected ? "Connected" : "Offline", juce::dontSendNotification);
    statusLabel.setColour(juce::Label::textColourId, juce::Colour(connected ? kBlue : kRed));

    hotkeyLabel.setText(utf8(quavermint::hotkey::describeChord(appState.hotkeyModifiers, appState.hotkeyKey)),
                        juce::dontSendNotification);
    hotkeyLabel.setVisible(hotkeyLabel.getText().isNotEmpty() && !pickerOpen);

    const bool captureView = connected && !pickerOpen;
    statusSection.setVisible(captureView);
    controlSection.setVisible(captureView);
    // Closing takes no lock, so it can be called here with the AppState lock held; opening could
    // not. It changes pickerOpen, which is why the capture view is worked out a second time below.
    if (pickerOpen && appState.recording) {
        setPickerOpen(false); // the source cannot change during a recording
    }
    const bool captureViewNow = connected && !pickerOpen;
    sourceSection.setVisible(captureViewNow);
    sourceSection.update(appState.chooseMode, appState.recording, appState.chosenApps);
    sourceSection.setInput(appState.inputOn || appState.inputMix, utf8(appState.inputName), appState.inputMix);
    recordSection.setVisible(captureViewNow);
    settingsButton.setVisible(!pickerOpen);

    setVisibleAll({&daemonTitle, &daemonBody, &startDaemonButton}, !connected && !pickerOpen);
    if (!connected) {
        daemonBody.setText(utf8(serviceDownBody(appState.unreachableReason.toStdString())), juce::dontSendNotification);
    }

    // While the service is away these sections keep their last values; they are hidden then and
    // are refreshed by the first update after it returns.
    if (connected) {
        statusSection.updateFromState(appState);
        controlSection.updateFromState(appState);
        recordSection.updateFromState(appState);
        if (settings) {
            settings->updateFromState(appState);
        }
    }

    // With no callback bound there is no update. The banner's visibility must be settled before
    // updateLayout, because bannerSpace reads it.
    const bool update = isUpdateAvailable && isUpdateAvailable();
    updateBanner.setVisible(update);
    if (update && availableUpdateVersion) {
        // Repainted just for a new version, since state updates can come often with the same one.
        if (const auto version = availableUpdateVersion(); version != updateBanner.version) {
            updateBanner.version = version;
            updateBanner.repaint();
        }
    }
    // Last, because the heights come from what was set above: the error text, the banner and the
    // open or closed picker.
    updateLayout();
}

void TrayPopupPanel::setPickerOpen(bool open) {
    if (open == pickerOpen) {
        return;
    }
    // Changed before the pieces are switched, since updateLayout at the end chooses the face by
    // it.
    pickerOpen = open;
    if (open) {
        bool chooseMode = false;
        std::vector<quavermint::ChosenApp> chosen;
        bool inputOn = false;
        bool inputMix = false;
        std::string inputUid;
        {
            // Copies everything the picker needs, so that the lock is free again before it opens.
            // The two flags become the picker's third and last arguments: inputOn alone gives true
            // and false, inputMix alone gives true and true, and neither gives false and true.
            const juce::ScopedLock hold(state.lock);
            chooseMode = state.chooseMode;
            chosen = state.chosenApps;
            inputOn = state.inputOn;
            inputMix = state.inputMix;
            inputUid = state.inputUid;
        }
        // Opening reads the saved selection and lists devices: never under the lock.
        picker.open(chooseMode, chosen, inputOn || inputMix, inputUid, !inputOn);
        picker.setVisible(true);
        picker.toFront(false);
        setVisibleAll({&statusSection, &controlSection, &sourceSection, &recordSection}, false);
    } else {
        picker.close();
        picker.setVisible(false);
        // Uses the connection from the latest updateFromState; with the service gone, the notice
        // below appears in place of these four.
        setVisibleAll({&statusSection, &controlSection, &sourceSection, &recordSection}, connected);
        // The service may have gone while the picker was open.
        setVisibleAll({&daemonTitle, &daemonBody, &startDaemonButton}, !connected);
    }
    showClosedPieces(!open);
    updateLayout();
}

void TrayPopupPanel::showClosedPieces(bool shown) {
    setVisibleAll({&settingsButton, &titleLabel, &statusLabel, &versionLabel, &quitButton, &supportLink, &guidesLink},
                  shown);
    // A chord without a description leaves the label hidden even on a closed face.
    hotkeyLabel.setVisible(shown && hotkeyLabel.getText().isNotEmpty());
    // The service-down pieces are hidden here but not shown, because showing them also depends on
    // the connection, which the callers check.
    if (!shown) {
        setVisibleAll({&daemonTitle, &daemonBody, &startDaemonButton}, false);
    }
}

void TrayPopupPanel::openSettings() {
    if (settings) {
        settings->open();
    }
}

void TrayPopupPanel::setSettings(std::unique_ptr<PanelSettings> newSettings) {
    settings = std::move(newSettings);
}

void TrayPopupPanel::keepClearOf(std::optional<juce::Rectangle<int>> icon) {
    // Just remembered: the panel does not move now, and the next updateLayout takes it into
    // account.
    iconKeepOut = icon;
}

void TrayPopupPanel::setMissingChosenApps(const std::vector<std::string>& names) {
    sourceSection.setMissingApps(names);
}

void TrayPopupPanel::updateLayout() {
    if (inLayout) {
        return; // the panel's own resize calls resized, which calls here
    }
    // Puts the flag back on every way out, including the early return of the picker branch.
    const juce::ScopedValueSetter<bool> inside(inLayout, true);
    const bool onDesktop = isOnDesktop();
    // Where the panel stands once the window system has caught up: a window manager that falls
    // behind may still be reporting the bounds of an earlier request.
    const juce::Rectangle<int> old =
        onDesktop ? placement.settled().value_or(getScreenBounds()) : juce::Rectangle<int>();

    if (pickerOpen) {
        const juce::Point<int> size{kPickerWidth, kPickerHeight};
        if (onDesktop) {
            // Saved once for each opening. Another layout while the picker is open would find the
            // picker's own place: if the panel stood at x 1000 and the picker moved to 700, saving
            // again would bring the panel back at 700.
            if (!savedPosition) {
                savedPosition = old.getPosition();
            }
            const auto area = quavermint::screen::workAreaAt(old.getCentre());
            const auto topLeft = pickerOpenPosition(old, area, iconKeepOut);
            placeAt(juce::Rectangle<int>(size.x, size.y).withPosition(topLeft));
        } else {
            resizeTo(size.x, size.y);
        }
        // After the resize, so that the picker fills the new size and not the closed panel's.
        picker.setBounds(getLocalBounds());
        return;
    }

    // Measured at the closed panel's width, not the current one, which may still be the picker's
    // and would wrap the error into fewer lines. The fixed height already holds 120 for this
    // section, so a wish of 140 adds 20.
    const int statusGrowth = statusSection.preferredHeight(kInitialWidth - 2 * kPanelMargin) - StatusSection::kHeight;
    // The terms must match what layOutConnected places, or its last pieces are clipped. The
    // service-down face with a banner comes to 290 + 46 = 336.
    const int height = connected ? kConnectedFixedHeight + statusGrowth + bannerSpace() +
                                       controlSection.preferredHeight() + sourceSection.preferredHeight() +
                                       recordSection.getDesiredHeight()
                                 : kServiceDownHeight + bannerSpace();
    const juce::Point<int> size{kInitialWidth, height};
    // Sized and placed first, then laid out at the size it keeps: laid out first, the widgets would
    // be placed at the old width, which is the picker's when it has just closed.
    if (onDesktop) {
        const auto area = quavermint::screen::workAreaAtOrPrimary(old.getBottomRight());
        const auto topLeft = closedPosition(old, size, savedPosition, area, iconKeepOut);
        placeAt(juce::Rectangle<int>(size.x, size.y).withPosition(topLeft));
        // Used up: the next opening of the picker saves wherever the panel stands by then.
        savedPosition.reset();
    } else {
        resizeTo(size.x, size.y);
    }
    layOutHeader(0);
    if (connected) {
        layOutConnected(kHeaderHeight + bannerSpace());
    } else {
        layOutServiceDown(kHeaderHeight + bannerSpace());
    }
    layOutFooter();
}

void TrayPopupPanel::placeAt(juce::Rectangle<int> bounds) {
    const auto now = std::chrono::steady_clock::now();
    // Layouts run on every state update, so without this the same request would go out again and
    // again and lengthen the queue of a slow window manager.
    if (placement.settled() == bounds) {
        return; // asked for already, or standing there
    }
    if (getScreenBounds() == bounds) {
        placement.reported(bounds, now); // JUCE sends no request for where the panel already is
        return;
    }
    // Noted before the bounds are set, so that a report coming back already finds the request it
    // belongs to. JUCE's own resized and moved calls from setBounds arrive with inLayout set and
    // are not counted as reports.
    placement.requested(bounds, now);
    setBounds(bounds); // one request for place and size, so no report comes of a half-done move
}

void TrayPopupPanel::resizeTo(int width, int height) {
    if (getWidth() != width || getHeight() != height) {
        setSize(width, height);
    }
}

int TrayPopupPanel::bannerSpace() const {
    return updateBanner.isVisible() ? kBannerGap + kBannerHeight : 0;
}

void TrayPopupPanel::layOutHeader(int top) {
    const int content = std::max(getWidth() - 2 * kPanelMargin, 0);
    const int titleWidth = std::min(content, 110);
    titleLabel.setBounds(kPanelMargin, top + 8, titleWidth, 24);
    // The title takes its width first, then the status, and the chord gets what is left: a content
    // width of 270 gives 110, 72 and 88, while 150 gives 110, 40 and 0.
    int rest = content - titleWidth;
    const int statusWidth = std::min(rest, 72);
    statusLabel.setBounds(kPanelMargin + content - statusWidth, top + 8, statusWidth, 24);
    rest -= statusWidth;
    if (hotkeyLabel.isVisible()) {
        const int hotkeyWidth = rest; // the chord's name, right-aligned against the status
        hotkeyLabel.setBounds(statusLabel.getX() - hotkeyWidth, top + 8, hotkeyWidth, 24);
    }
    if (updateBanner.isVisible()) {
        updateBanner.setBounds(kPanelMargin, kHeaderHeight + kBannerGap, content, kBannerHeight);
    }
}

void TrayPopupPanel::layOutConnected(int top) {
    const int content = std::max(getWidth() - 2 * kPanelMargin, 0);
    const int bottom = getHeight();
    int y = top;
    // Pieces go down in call order and are cut at the bottom edge. With the bottom at 300 and y at
    // 290, the gap moves y to 294 and a button of 24 gets 6; whatever follows gets height 0.
    // Holding y at or above the bottom also keeps the clamp's upper limit from going negative.
    auto place = [&](juce::Component& piece, int height) {
        y = std::min(y + kSectionGap, bottom);
        const int clipped = std::clamp(height, 0, bottom - y);
        piece.setBounds(kPanelMargin, y, content, clipped);
        y += clipped;
    };
    place(statusSection, statusSection.preferredHeight(content));
    place(controlSection, controlSection.preferredHeight());
    place(sourceSection, sourceSection.preferredHeight());
    place(recordSection, recordSection.getDesiredHeight());
    place(settingsButton, kSettingsButtonHeight);
}

void TrayPopupPanel::layOutServiceDown(int top) {
    const int content = std::max(getWidth() - 2 * kPanelMargin, 0);
    const int bottom = getHeight();
    int y = top;
    // Has to come before the first take: it brings y back to the bottom edge when the panel is
    // shorter than its header, and take relies on that.
    auto skip = [&](int gap) { y = std::min(y + gap, bottom); };
    auto take = [&](int height) {
        const int clipped = std::clamp(height, 0, bottom - y);
        const int at = y;
        y += clipped;
        return std::pair{at, clipped};
    };
    skip(30);
    auto [titleTop, titleHeight] = take(24);
    daemonTitle.setBounds(kPanelMargin, titleTop, content, titleHeight);
    skip(8);
    auto [bodyTop, bodyHeight] = take(40);
    daemonBody.setBounds(kPanelMargin, bodyTop, content, bodyHeight);
    skip(12);
    auto [slotTop, slotHeight] = take(30);
    const int buttonHeight = std::min(28, slotHeight);
    // Centred both ways: in a panel 300 wide it starts at 80, and its 28 pixels leave one free
    // above and below in the slot of 30.
    startDaemonButton.setBounds((getWidth() - 140) / 2, slotTop + (slotHeight - buttonHeight) / 2, 140, buttonHeight);
    skip(10);
    auto [settingsTop, settingsHeight] = take(kSettingsButtonHeight);
    settingsButton.setBounds(kPanelMargin, settingsTop, content, settingsHeight);
}

void TrayPopupPanel::layOutFooter() {
    // Depends on the panel's size alone, so both closed faces share it; the size must be final by
    // now.
    const FooterLayout footer = footerLayout(getWidth(), getHeight());
    supportLink.setBounds(footer.supportLink);
    guidesLink.setBounds(footer.guidesLink);
    versionLabel.setBounds(footer.versionLabel);
    quitButton.setBounds(footer.quitButton);
}

void TrayPopupPanel::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kBackground));
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(juce::Colour(kLine));
    // Half a pixel in, a line one pixel wide covers exactly the outermost pixels instead of being
    // half cut off by the edge.
    g.drawRoundedRectangle(bounds.getX() + 0.5f, bounds.getY() + 0.5f, bounds.getWidth() - 1.0f,
                           bounds.getHeight() - 1.0f, 6.0f, 1.0f);
    g.drawHorizontalLine(kHeaderHeight, 8.0f, static_cast<float>(getWidth() - 8));
    if (supportLink.isVisible() && guidesLink.isVisible()) {
        // The middle of the space between the links, less half the dot's box of 12. Links ending
        // at 140 and starting at 152 put the box at 140.
        const int left = (supportLink.getRight() + guidesLink.getX()) / 2 - 6;
        const int top = supportLink.getBounds().getCentreY() - 8;
        g.setColour(juce::Colour(kDim));
        g.setFont(juce::Font(11.0f));
        paintText(g, *this, juce::String::fromUTF8("\xc2\xb7"), left, top, 12, 16, juce::Justification::centred, false);
    }
}

void TrayPopupPanel::resized() {
    // A step on the way is not laid out, as the widgets would jump to a size that is about to
    // change. Off the desktop no window system reports, so every resize is laid out.
    if (!inLayout && isOnDesktop() && !takeReport()) {
        return;
    }
    updateLayout();
}

void TrayPopupPanel::moved() {
    if (!inLayout && isOnDesktop()) {
        // The answer is not needed: a move changes nothing inside the panel. An accepted place is
        // remembered, and the next layout starts from it.
        takeReport(); // where the user or the window system put the panel, or a step on the way
    }
}

bool TrayPopupPanel::takeReport() {
    // For example, the panel asks for its closed size and then for the picker's; a late report of
    // the closed size has another size than the newest request, so it is refused and the picker's
    // bounds are asked for again.
    if (placement.reported(getScreenBounds(), std::chrono::steady_clock::now())) {
        return true;
    }
    askForNewestBoundsAgain();
    return false;
}

// A step on the way to the newest request: JUCE now holds the step's bounds and would send no
// request for bounds it believes the panel already has, so the newest is asked for again, after
// whatever the window manager still holds. Not at once: JUCE tells moved and resized of one report
// one after the other, and bounds set in between would read as the report.
void TrayPopupPanel::askForNewestBoundsAgain() {
    // One queued message serves any number of steps that arrive before it runs.
    if (askAgainQueued) {
        return;
    }
    askAgainQueued = true;
    // The panel may be destroyed before the message is delivered; the safe pointer is null then.
    juce::MessageManager::callAsync([panel = juce::Component::SafePointer<TrayPopupPanel>(this)] {
        if (panel != nullptr) {
            panel->askForNewestBounds();
        }
    });
}

void TrayPopupPanel::askForNewestBounds() {
    // Cleared first, so that a later step can queue another message even when nothing is asked for
    // now.
    askAgainQueued = false;
    // Read now and not when the message was queued, since a newer request or an accepted report
    // may have changed it.
    const auto newest = placement.settled();
    if (newest && isOnDesktop() && getScreenBounds() != *newest) {
        const juce::ScopedValueSetter<bool> inside(inLayout, true);
        // Not passed to placement as a new request: the time of the first asking stands, so asking
        // again does not stretch the ten seconds after which reports count again.
        setBounds(*newest);
    }
}

bool TrayPopupPanel::focusIsInside() const {
    // Null when no component of this application has the focus, which counts as outside.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && (focused == this || isParentOf(focused));
}

void TrayPopupPanel::hideSoonUnlessFocusReturns() {
    if (focusIsInside()) {
        return;
    }
    // Each further loss starts the delay afresh.
    startTimer(kHideDelayMs);
}

void TrayPopupPanel::focusLost(FocusChangeType) {
    hideSoonUnlessFocusReturns();
}

void TrayPopupPanel::focusOfChildComponentChanged(FocusChangeType) {
    hideSoonUnlessFocusReturns();
}

void TrayPopupPanel::visibilityChanged() {
    // Every way of hiding comes through here, whether by the timer below or by the application.
    if (!isVisible()) {
        stopTimer(); // a hidden panel has nothing left to hide
        placement.forgetRequests(); // shown again, it goes where the application puts it
    }
}

void TrayPopupPanel::timerCallback() {
    // JUCE timers repeat, and this one is meant to fire once for each loss of focus.
    stopTimer();
    if (!focusIsInside()) {
        setVisible(false);
    }
}
