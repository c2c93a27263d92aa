#include "PanelFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quavermint::test {
namespace {

using Rect = juce::Rectangle<int>;

class TrayPopupPanelTest : public PanelTest {
protected:
    std::vector<std::string> log;

    // The base has to run first, as the lines after it use the panel.
    void SetUp() override {
        PanelTest::SetUp();
        panel->onInstallUpdate = [this] { log.push_back("install"); };
        panel->openAddress = [this](const juce::String& address) { log.push_back(address.toStdString()); };
        panel->onStartDaemon = [this] { log.push_back("start daemon"); };
        panel->onStartRecording = [this] { log.push_back("start"); };
        panel->onFeedbackProtectionChanged = [this](bool on) { log.push_back(on ? "fp on" : "fp off"); };
        panel->onSourceModeChanged = [this](bool choose) { log.push_back(choose ? "choose" : "all"); };
        // The settings write into the same log. While connected, a refresh adds the word "state"
        // to it, which tests comparing the whole log have to expect or clear.
        panel->setSettings(std::make_unique<RecordingSettings>(log));
    }

    void connect() {
        state.connected = true;
        state.captureState = kCaptureStateCapturing;
        state.ringSampleRate = 48000;
        state.sampleRate = 48000;
        state.channels = 2;
        state.framesCaptured = 1500;
    }

    // triggerClick only posts the click to the message queue; the button's callback runs once the
    // messages are handled.
    void click(juce::Button& button) {
        button.triggerClick();
        runPostedMessages();
    }
};

TEST_F(TrayPopupPanelTest, BeforeTheFirstRefreshThePanelHasTheServiceDownSize) {
    EXPECT_EQ(panel->getWidth(), 300);
    EXPECT_EQ(panel->getHeight(), 290);
    EXPECT_TRUE(panel->getWantsKeyboardFocus());
}

TEST_F(TrayPopupPanelTest, ServiceDownShowsTheNoticeAndStartDaemon) {
    refresh();
    EXPECT_EQ(panel->getStatusLabel().getText(), "Offline");
    EXPECT_EQ(panel->getStatusLabel().findColour(juce::Label::textColourId), juce::Colour(0xfff44336));
    EXPECT_TRUE(panel->getDaemonTitle().isVisible());
    EXPECT_EQ(panel->getDaemonTitle().getText(), "Daemon Not Running");
    EXPECT_EQ(panel->getDaemonBody().getText(), "Audio capture is not running yet.\nClick Start to enable it.");
    EXPECT_FALSE(panel->getStatusSection().isVisible());
    EXPECT_FALSE(panel->getRecordSection().isVisible());
    EXPECT_FALSE(panel->getSourceSection().isVisible());
    EXPECT_EQ(panel->getHeight(), 290);
    EXPECT_EQ(panel->getDaemonTitle().getBounds(), Rect(12, 70, 276, 24));
    EXPECT_EQ(panel->getDaemonBody().getBounds(), Rect(12, 102, 276, 40));
    EXPECT_EQ(panel->getStartDaemonButton().getBounds(), Rect(80, 155, 140, 28));
    EXPECT_EQ(panel->getSettingsButton().getBounds(), Rect(12, 194, 276, 24));
    click(panel->getStartDaemonButton());
    // The refresh above left no "state" in the log: the settings are not given the state while the
    // service is down.
    EXPECT_EQ(log, std::vector<std::string>{"start daemon"});

    state.unreachableReason = "Background process is not running";
    updateAvailable = true;
    refresh();
    // The reason comes without a full stop; the panel adds it, and the second line changes from
    // enabling to trying again.
    EXPECT_EQ(panel->getDaemonBody().getText(), "Background process is not running.\nClick Start to try again.");
    EXPECT_EQ(panel->getHeight(), 336) << "the banner takes 46";
    EXPECT_EQ(panel->getUpdateBanner().getBounds(), Rect(12, 46, 276, 40));
    EXPECT_EQ(panel->getUpdateBanner().version, "2.0.1");
    // Everything below the header moves by the banner's 46: 70 + 46 = 116.
    EXPECT_EQ(panel->getDaemonTitle().getY(), 116);
}

// The connected panel's height: 264, the banner's 46, and what each section asks for.
struct PanelHeightCase {
    const char* why;
    bool banner;
    std::uint32_t excluded;
    bool recording;
    // A take found silent makes the record section taller: 98 instead of 44 when idle.
    bool silentTake;
    int height;
};

// Takes the panel and log from the fixture and the case from the parameter, so every row starts
// with a fresh panel.
class ConnectedHeights : public TrayPopupPanelTest, public testing::WithParamInterface<PanelHeightCase> {};

TEST_P(ConnectedHeights, StackTheSections) {
    const auto& c = GetParam();
    connect();
    updateAvailable = c.banner;
    state.excludedPidCount = c.excluded;
    state.excludedHost = "Reaper";
    state.recording = c.recording;
    state.lastTakeSilent = c.silentTake;
    refresh();
    EXPECT_EQ(panel->getHeight(), c.height) << c.why;
    EXPECT_EQ(panel->getWidth(), 300);

    // The header ends at 40, and the banner adds 46 to that.
    const int top = c.banner ? 86 : 40;
    auto& status = panel->getStatusSection();
    auto& control = panel->getControlSection();
    auto& source = panel->getSourceSection();
    auto& record = panel->getRecordSection();
    // Each section is placed from the bottom of the one before plus a gap of 4, so one wrong
    // height shows in everything below it. Idle without a banner: status 44 to 164, control 168 to
    // 194, source 198 to 224, record 228 to 272, the settings button from 276. The panel is then
    // 360 high and its footer starts at 308.
    EXPECT_EQ(status.getBounds(), Rect(12, top + 4, 276, 120)) << c.why;
    EXPECT_EQ(control.getBounds(), Rect(12, status.getBottom() + 4, 276, control.preferredHeight())) << c.why;
    EXPECT_EQ(source.getBounds(), Rect(12, control.getBottom() + 4, 276, 26)) << c.why;
    EXPECT_EQ(record.getBounds(), Rect(12, source.getBottom() + 4, 276, record.getDesiredHeight())) << c.why;
    EXPECT_EQ(panel->getSettingsButton().getY(), record.getBottom() + 4) << c.why;
    EXPECT_LE(panel->getSettingsButton().getBottom(), panel->getHeight() - 52) << "clear of the footer: " << c.why;
    EXPECT_EQ(panel->getSupportLink().getBounds(), Rect(12, c.height - 52, 170, 18)) << c.why;
    EXPECT_EQ(panel->getQuitButton().getBounds(), Rect(248, c.height - 30, 40, 20)) << c.why;
}

// The sums list the parts in order: the fixed 264, the banner if there is one, control (26, or 58
// with its notes), source (26) and record (44 idle, 60 recording, 98 after a silent take). A host
// excluded while idle gives 264 + 58 + 26 + 44 = 392.
INSTANTIATE_TEST_SUITE_P(Faces, ConnectedHeights, testing::Values(
    PanelHeightCase{"idle, nothing excluded", false, 0, false, false, 264 + 26 + 26 + 44},
    PanelHeightCase{"a host excluded: the notes show", false, 2, false, false, 264 + 58 + 26 + 44},
    PanelHeightCase{"with the update banner", true, 0, false, false, 264 + 46 + 26 + 26 + 44},
    PanelHeightCase{"recording", false, 2, true, false, 264 + 58 + 26 + 60},
    PanelHeightCase{"a silent take without its file", false, 0, false, true, 264 + 26 + 26 + 98}));

TEST_F(TrayPopupPanelTest, ConnectedHeaderAndSectionsShowTheState) {
    connect();
    state.hotkeyModifiers = 6;
    state.hotkeyKey = 'R';
    refresh();
    EXPECT_EQ(panel->getStatusLabel().getText(), "Connected");
    // The status label ends at 288, 12 from the panel's edge, and the hotkey label ends where it
    // begins: 122 + 94 = 216.
    EXPECT_EQ(panel->getStatusLabel().getBounds(), Rect(216, 8, 72, 24));
    ASSERT_TRUE(panel->getHotkeyLabel().isVisible());
    EXPECT_EQ(panel->getHotkeyLabel().getBounds(), Rect(122, 8, 94, 24));
    EXPECT_EQ(panel->getStatusSection().framesValue().getText(), "1.5K");
    EXPECT_FALSE(panel->getDaemonTitle().isVisible());
    // Only one refresh has run so far, so a second entry would mean the settings were told twice
    // for one update.
    EXPECT_EQ(std::count(log.begin(), log.end(), "state"), 1) << "the settings get the state while connected";

    state.hotkeyKey = 0;
    refresh();
    EXPECT_FALSE(panel->getHotkeyLabel().isVisible()) << "an empty chord hides the label";
}

TEST_F(TrayPopupPanelTest, ControlsForwardToTheApplicationsCallbacks) {
    connect();
    refresh();
    click(panel->getRecordSection().recordButton());
    click(panel->getControlSection().toggle());
    // The banner and the links are called through their onClick directly, so these run at once
    // without the message loop.
    panel->getUpdateBanner().onClick();
    panel->getSupportLink().onClick();
    panel->getGuidesLink().onClick();
    // Comparing the whole log also shows that no control calls twice or sets off another. The
    // leading "state" comes from the refresh, and "fp off" shows that the protection was on before
    // the click.
    EXPECT_EQ(log, (std::vector<std::string>{"state", "start", "fp off", "install",
                                             "mailto:support@quavermint.app?subject=Quavermint%20support",
                                             "https://quavermint.app/guides"}));
}

TEST_F(TrayPopupPanelTest, TheHotkeyLabelOpensTheSystemPane) {
    state.hotkeyModifiers = 6;
    state.hotkeyKey = 'R';
    refresh();
    // Drops what the refresh may have logged, so that only the label's own calls remain.
    log.clear();
    auto& label = panel->getHotkeyLabel();
    // x 200 is beyond the label's width of 94, so this is a press released elsewhere, which must
    // not count as a click.
    label.mouseUp(mouseAt(label, {200.0f, 5.0f}));
    EXPECT_TRUE(log.empty()) << "released outside the label";
    label.mouseUp(mouseAt(label, {5.0f, 5.0f}));
    EXPECT_EQ(log, (std::vector<std::string>{"open", "pane 3"}));
}

TEST_F(TrayPopupPanelTest, ThePickerReplacesTheContentAtItsLargerSizeAndGoesBack) {
    connect();
    refresh();
    // Remembered rather than written out, because closing has to give back whatever height the
    // sections had asked for.
    const int closedHeight = panel->getHeight();
    panel->getSourceSection().onClick();
    ASSERT_TRUE(panel->isPickerOpen());
    EXPECT_EQ(panel->getBounds(), Rect(0, 0, 600, 640));
    EXPECT_EQ(panel->getPicker().getBounds(), Rect(0, 0, 600, 640));
    EXPECT_TRUE(panel->getPicker().isVisible());
    // The casts give the list one common element type; pointers to different classes would not
    // deduce one.
    for (juce::Component* hidden :
         {static_cast<juce::Component*>(&panel->getStatusSection()), static_cast<juce::Component*>(&panel->getRecordSection()),
          static_cast<juce::Component*>(&panel->getSettingsButton()), static_cast<juce::Component*>(&panel->getQuitButton())}) {
        EXPECT_FALSE(hidden->isVisible());
    }
    // The periodic update must not lay the panel out at its closed width of 300 while the picker
    // is open.
    refresh();
    EXPECT_EQ(panel->getWidth(), 600) << "a refresh keeps the picker";

    panel->getPicker().setChooseMode(false);
    EXPECT_EQ(log.back(), "all") << "the picker's changes reach the application";

    click(panel->getPicker().getDoneButton());
    EXPECT_FALSE(panel->isPickerOpen());
    EXPECT_EQ(panel->getBounds(), Rect(0, 0, 300, closedHeight));
    EXPECT_TRUE(panel->getRecordSection().isVisible());
    EXPECT_TRUE(panel->getQuitButton().isVisible());
}

TEST_F(TrayPopupPanelTest, ARecordingClosesThePickerUnderTheLockWithoutWaitingForItsScanner) {
    connect();
    refresh();
    panel->setPickerOpen(true);
    state.recording = true;
    {
        // The update runs on this thread with the state's lock held. If closing the picker waited
        // for a scanner thread that needed this lock, the test would hang here, so getting past
        // the call is part of the check.
        const juce::ScopedLock hold(state.lock);
        panel->updateFromState(state);
        EXPECT_FALSE(panel->isPickerOpen());
        EXPECT_FALSE(panel->getPicker().isVisible());
    }
    // Runs what the closing posted, now outside the lock, before the height is read.
    runPostedMessages();
    EXPECT_EQ(panel->getHeight(), 264 + 26 + 26 + 60);
    EXPECT_TRUE(panel->getSourceSection().isLocked());
}

TEST_F(TrayPopupPanelTest, TheServiceGoingWhileThePickerIsOpenShowsTheNoticeOnClose) {
    connect();
    refresh();
    panel->setPickerOpen(true);
    state.connected = false;
    refresh();
    EXPECT_EQ(panel->getWidth(), 600);
    // The state changed while the picker covered the content, so closing has to lay out the face
    // for the newest state, not the connected one it was opened from.
    panel->setPickerOpen(false);
    runPostedMessages();
    EXPECT_TRUE(panel->getDaemonTitle().isVisible());
    EXPECT_TRUE(panel->getStartDaemonButton().isVisible());
    EXPECT_EQ(panel->getBounds(), Rect(0, 0, 300, 290));
    // (300 - 140) / 2 = 80. Centred in the picker's width of 600 it would be at 230.
    EXPECT_EQ(panel->getStartDaemonButton().getX(), 80) << "centred in the panel's own width, not the picker's";
}

TEST_F(TrayPopupPanelTest, ALayoutDuringALayoutIsIgnored) {
    connect();
    refresh();
    int layouts = 0;
    // Calls back into updateLayout, as a section whose height changed would, and counts how often
    // the section announces a change.
    panel->getRecordSection().onLayoutChanged = [&] {
        ++layouts;
        panel->updateLayout();
    };
    panel->setSize(300, 100); // resized -> updateLayout -> back to the wanted size, no recursion
    // The forced height of 100 is replaced by the wanted 360. Setting that size inside
    // updateLayout calls resized again, and that inner call has to return without another layout.
    // The count stays 0 because the record section's own height did not change.
    EXPECT_EQ(panel->getHeight(), 264 + 26 + 26 + 44);
    EXPECT_EQ(layouts, 0);
}

} // namespace
} // namespace quavermint::test
