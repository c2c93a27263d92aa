/*
 * Drives a real SourcePickerView through mouse events, its timer and its scanner, with no display.
 * The fixture replaces the app list, the devices and the access answer with its own members and
 * writes what the picker reports into a log. A test opens the picker, acts on its rows and
 * compares the log, the state, the rows or drawn pixels. Rebuilding after a click waits in the
 * message queue, so tests run the posted messages and then fetch the rows again, as earlier row
 * pointers may be gone.
 */
#include "app/picker/PickerInputPieces.h"
#include "app/picker/PickerListPieces.h"
#include "app/picker/PickerRow.h"
#include "app/picker/SourcePickerView.h"
#include "PickerGuiHarness.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "support/layout/FaceLayoutCheck.h"
#include "PickerTestItems.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quavermint::test {
namespace {

using picker::InputAccess;
using picker::InputDevice;

// The label and rate are set for the rows that show them; the uid is what the picker reports when
// the device is chosen.
InputDevice device(const char* uid, const char* name, const char* label, double rate, bool isDefault = false) {
    InputDevice d;
    d.uid = uid;
    d.name = name;
    d.transportLabel = label;
    d.nominalSampleRate = rate;
    d.inputChannels = 2;
    d.isDefault = isDefault;
    return d;
}

// The applications the picker's scanner lists, as a test sets them. The lister owns the list: the
// scanner may make one more list after the picker has gone.
class AppList final {
public:
    // The picker does not see the new list at once, only when the scanner lists again and its
    // result has come through the message queue. Tests that call this while the picker is open
    // therefore wait with runMessagesUntil.
    void set(std::vector<AudioApp> list) {
        std::lock_guard lock(shared->mutex);
        shared->apps = std::move(list);
    }
    // The returned function keeps its own share of the list, so it stays valid after this object
    // is destroyed. Counting and copying happen under one lock, so a count that has gone up
    // belongs to a listing that has taken its copy before set() can change the list.
    AudioAppListScanner::Lister lister() const {
        return [list = shared](bool) {
            std::lock_guard lock(list->mutex);
            ++list->listings;
            return list->apps;
        };
    }
    // How often the scanner listed so far.
    int listed() const {
        std::lock_guard lock(shared->mutex);
        return shared->listings;
    }

private:
    // Shared by the test and the scanner, so both other members are touched only with the mutex
    // held.
    struct Shared {
        std::mutex mutex;
        std::vector<AudioApp> apps;
        int listings = 0;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// The order of the members matters: the picker is declared last, so it is destroyed before the
// log, the device list and the JUCE initialiser that it relies on.
class SourcePickerGui : public testing::Test {
protected:
    ScopedHome home;
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    AppList appList;
    std::vector<InputDevice> inputs;
    InputAccess access = InputAccess::granted;
    std::vector<std::string> log;
    std::unique_ptr<SourcePickerView> picker;

    // The picker's own timer is off, so polls happen only when a test calls timerCallback. The
    // callbacks read inputs and access at the time of the call, which lets a test change either
    // member while the picker is open.
    void SetUp() override {
        SourcePickerView::Environment environment;
        environment.listApps = appList.lister();
        environment.runOwnTimer = false;
        picker = std::make_unique<SourcePickerView>(environment);
        picker->listInputs = [this] { return inputs; };
        picker->inputAccess = [this] { return access; };
        picker->inputOptionsEnabled = true;
        // Gains are written with two decimals, so a chosen Music at half level is logged as "apps
        // Music=0.50", and an empty choice as just "apps".
        picker->onAppsChanged = [this](std::vector<ChosenApp> apps) {
            std::string text = "apps";
            for (const auto& a : apps) {
                text += " " + a.name + "=" + juce::String(a.gain, 2).toStdString();
            }
            log.push_back(text);
        };
        picker->onChooseModeChanged = [this](bool on) { log.push_back(on ? "choose on" : "choose off"); };
        picker->onInputChanged = [this](bool on, std::string uid, std::string) {
            log.push_back((on ? "input on " : "input off ") + uid);
        };
        picker->onSystemChanged = [this](bool on) { log.push_back(on ? "system on" : "system off"); };
        picker->onInputLevelChanged = [this](float level) {
            log.push_back("level " + juce::String(level, 2).toStdString());
        };
    }

    // Destroys the picker while everything its callbacks refer to still exists.
    void TearDown() override { picker.reset(); }

    // Opens the picker and waits for the scanner's first list.
    void openWith(std::vector<AudioApp> apps, bool chooseMode, std::vector<ChosenApp> chosen, bool inputOn = false,
                  std::string uid = {}) {
        // The list must be set before opening, since the scanner may take its first copy straight
        // away.
        appList.set(apps);
        picker->open(chooseMode, chosen, inputOn, uid, true);
        ASSERT_TRUE(runMessagesUntil([&] { return picker->hasListedApps(); }));
        // A failed assertion here ends only this helper, and the test goes on. The sizes match
        // because each test passes apps with different names; set any blocked pids before this
        // call.
        ASSERT_EQ(picker->state().apps.size(), apps.size());
        // Runs the rebuild that the first list posted, then drops whatever opening reported, so
        // that a test's log begins with its own first action.
        runPostedMessages();
        log.clear();
    }

    // Finds rows of one kind in display order. The pointers belong to the picker and last only
    // until its next rebuild.
    template <typename Piece>
    std::vector<Piece*> rowsOf() const {
        std::vector<Piece*> found;
        for (const auto& row : picker->getRows()) {
            if (auto* piece = dynamic_cast<Piece*>(row.get())) {
                found.push_back(piece);
            }
        }
        return found;
    }

    // Returns null when the app has no row, which tests also use to check that one is absent.
    SourcePickerView::Row* appRow(const std::string& bundleId) const {
        for (auto* row : rowsOf<SourcePickerView::Row>()) {
            if (row->getBundleId() == bundleId) {
                return row;
            }
        }
        return nullptr;
    }
};

// Mail is in the list but silent, so only Music gets a row.
TEST_F(SourcePickerGui, TheScannersListBecomesRows) {
    openWith({app("Music", 10, true), app("Mail", 11, false)}, false, {});
    const auto rows = rowsOf<SourcePickerView::Row>();
    ASSERT_EQ(rows.size(), 1u) << "All apps lists the playing application only";
    EXPECT_EQ(rows[0]->getBundleId(), "org.Music");
    EXPECT_EQ(picker->getSummaryText(), "Recording all apps");
}

// Checks both halves of a click: the report goes out at once, while the rebuild waits in the
// queue. Rebuilding directly would destroy the row whose mouse handler is still running.
TEST_F(SourcePickerGui, TickingARowReportsAndRebuildsFromTheMessageQueue) {
    openWith({app("Music", 10, true), app("Mail", 11, false)}, true, {});
    picker->setChooseMode(true);
    SourcePickerView::Row* music = appRow("org.Music");
    ASSERT_NE(music, nullptr);
    click(*music, {20.0f, 19.0f}); // on the name, away from any fader

    EXPECT_EQ(log, (std::vector<std::string>{"choose on", "apps Music=1.00"}));
    // Nothing has run the message queue since the click, so the same row object must still be
    // there. After runPostedMessages the old pointer is not used again.
    EXPECT_EQ(appRow("org.Music"), music) << "the clicked row is not destroyed inside its own handler";
    runPostedMessages();
    ASSERT_NE(appRow("org.Music"), nullptr);
    EXPECT_TRUE(appRow("org.Music")->isChosen());
    EXPECT_EQ(picker->getSummaryText(), "Recording Music");
    EXPECT_EQ(picker->getFootnoteText(),
              juce::String::fromUTF8("\xe2\x93\x98 Shared with the plug-in  \xc2\xb7  Levels change the recording, not "
                                     "what you hear"));
}

// A press 5 px left of the track still takes hold of the fader and is held to gain 0 rather than
// falling below it. Dragging to the right end gives 1.
TEST_F(SourcePickerGui, AFaderPressNearItsLeftEndStartsAtSilence) {
    openWith({app("Music", 10, true)}, true, {ChosenApp{"org.Music", "Music", 1.0f}});
    SourcePickerView::Row* music = appRow("org.Music");
    ASSERT_NE(music, nullptr);
    const auto parts = music->layout();
    ASSERT_TRUE(parts.fader.has_value());
    const float y = parts.centreY;

    music->mouseDown(mouseAt(*music, {parts.fader->left - 5.0f, y}));
    EXPECT_TRUE(picker->state().faderDragActive);
    EXPECT_FLOAT_EQ(music->getGain(), 0.0f);
    music->mouseDrag(mouseAt(*music, {parts.fader->right(), y}, 1, true));
    EXPECT_FLOAT_EQ(music->getGain(), 1.0f);
    music->mouseUp(mouseAt(*music, {parts.fader->right(), y}));
    EXPECT_FALSE(picker->state().faderDragActive);
    // Two reports, one for the press and one for the drag. The release happens at the same place
    // as the drag and adds none.
    EXPECT_EQ(log, (std::vector<std::string>{"apps Music=0.00", "apps Music=1.00"}));
    EXPECT_EQ(appRow("org.Music"), music) << "gain moves never rebuild";
}

// The new list reaches the state during the drag, but the rows must wait: a rebuild would destroy
// the row that is receiving the mouse events.
TEST_F(SourcePickerGui, AListChangeDuringADragWaitsForItsEnd) {
    openWith({app("Music", 10, true)}, true, {ChosenApp{"org.Music", "Music", 1.0f}});
    SourcePickerView::Row* music = appRow("org.Music");
    const auto parts = music->layout();
    music->mouseDown(mouseAt(*music, {parts.fader->left + 10.0f, parts.centreY}));

    appList.set({app("Music", 10, true), app("Zoom", 12, true)});
    // Waits on the state and not on the rows, because the rows are not allowed to change yet.
    ASSERT_TRUE(runMessagesUntil([&] { return picker->state().apps.size() == 2; }));
    EXPECT_EQ(appRow("org.Music"), music) << "the held fader's row survives";
    EXPECT_EQ(appRow("org.Zoom"), nullptr);

    music->mouseUp(mouseAt(*music, {parts.fader->left + 10.0f, parts.centreY}));
    runPostedMessages();
    EXPECT_NE(appRow("org.Zoom"), nullptr) << "shown once the drag ended";
}

// The pids are blocked before opening, so the first rows are already built with the block in
// place.
TEST_F(SourcePickerGui, ABlockedRowCannotBeChosenOrHovered) {
    picker->setBlockedPids({10}, "can't record your host");
    openWith({app("Host", 10, true)}, false, {});
    picker->setChooseMode(true);
    // Drops what switching the mode reported, so that anything in the log afterwards could only
    // come from the click.
    log.clear();
    EXPECT_TRUE(faceFits("picker, choose mode with the host blocked", *picker));
    SourcePickerView::Row* host = appRow("org.Host");
    ASSERT_NE(host, nullptr);
    host->mouseEnter(mouseAt(*host, {20.0f, 19.0f}));
    const juce::Image image = snapshot(*host);
    // A row may paint the plain background itself or leave the pixel transparent; both mean that
    // no hover fill was drawn.
    EXPECT_TRUE(near(image.getPixelAt(4, 19), juce::Colour(0xff1e1e1e)) ||
                image.getPixelAt(4, 19).getAlpha() == 0)
        << "no hover background";
    click(*host, {20.0f, 19.0f});
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(host->isChosen());
}

// At least one source has to stay on. The first click on the system switch is ignored, and the
// same click works once the input has been turned on.
TEST_F(SourcePickerGui, TheSystemSwitchObeysTheInputAndTheBadgeIgnoresClicks) {
    inputs = {device("mic", "USB Mic", "USB", 48000, true)};
    openWith({}, false, {});
    auto strips = rowsOf<SourcePickerView::StripHeader>();
    ASSERT_EQ(strips.size(), 2u);
    SourcePickerView::StripHeader* system = strips[0];
    // Kept as a point and not a row pointer, so it can be used again on the strip that the rebuild
    // creates.
    const auto pill = system->switchBounds().getCentre();
    click(*system, pill);
    EXPECT_TRUE(log.empty()) << "system audio cannot go off while the input is off";

    SourcePickerView::StripHeader* input = strips[1];
    click(*input, {30.0f, 30.0f});
    EXPECT_TRUE(log.empty()) << "the badge ignores clicks";
    click(*input, input->switchBounds().getCentre());
    // The picker was opened with an empty uid, so turning the input on reports the uid of the
    // default device.
    EXPECT_EQ(log, (std::vector<std::string>{"input on mic"}));
    runPostedMessages();

    click(*rowsOf<SourcePickerView::StripHeader>()[0], pill);
    EXPECT_EQ(log.back(), "system off");
    runPostedMessages();
    EXPECT_EQ(picker->getSummaryText(), "Recording USB Mic on its own");
}

// Segment 0 is already selected, so clicking it is no change. Segment 1 reports the mode first and
// then the saved choice with its gain of 0.50.
TEST_F(SourcePickerGui, ASegmentedClickOnTheSelectedSegmentReportsNothing) {
    openWith({app("Music", 10, false)}, false, {ChosenApp{"org.Music", "Music", 0.5f}});
    auto* segmented = rowsOf<SourcePickerView::Segmented>().at(0);
    click(*segmented, segmented->segmentBounds(0).getCentre());
    EXPECT_TRUE(log.empty());
    click(*segmented, segmented->segmentBounds(1).getCentre());
    EXPECT_EQ(log, (std::vector<std::string>{"choose on", "apps Music=0.50"}));
}

// Opening the list and choosing from it both rebuild the rows later, so messages are run after
// each click. Row 0 is the system default entry, which puts usb at index 2, and only the choice
// itself is reported.
TEST_F(SourcePickerGui, TheDeviceListOpensPicksAndCloses) {
    inputs = {device("mic", "Built-in Mic", "Built-in", 48000, true), device("usb", "USB Mic", "USB", 44100)};
    openWith({}, false, {}, true, "mic");
    auto* devicePicker = rowsOf<SourcePickerView::DevicePicker>().at(0);
    click(*devicePicker, {100.0f, 27.0f});
    runPostedMessages();
    const auto rows = rowsOf<SourcePickerView::DeviceRow>();
    ASSERT_EQ(rows.size(), 3u) << "System default and both devices";
    EXPECT_TRUE(faceFits("picker, the device list open", *picker));
    click(*rows[2], {100.0f, 25.0f});
    EXPECT_EQ(log, (std::vector<std::string>{"input on usb"}));
    runPostedMessages();
    EXPECT_TRUE(rowsOf<SourcePickerView::DeviceRow>().empty()) << "choosing closes the list";
}

// Builds the piece directly, without a picker around it, so the counter shows exactly whether its
// click handler ran.
TEST_F(SourcePickerGui, ADisabledDevicePickerIgnoresHoverAndClicks) {
    int clicks = 0;
    SourcePickerView::DevicePicker disabled(std::nullopt, false, false, [&] { ++clicks; });
    disabled.setSize(500, 54);
    disabled.mouseEnter(mouseAt(disabled, {100.0f, 27.0f}));
    click(disabled, {100.0f, 27.0f});
    EXPECT_EQ(clicks, 0);
    EXPECT_NEAR(disabled.getAlpha(), 0.45f, 0.01f);
    const juce::Colour pixel = snapshot(disabled).getPixelAt(400, 8);
    EXPECT_TRUE(near(pixel, juce::Colour(0xff1e1e1e), 2)) << "no hover fill: " << pixel.toString();
}

// The press at the left end reports 0.00 and the release adds nothing, so the double click makes
// the second and last report. A level of 1 reads "0.0", since unity gain is 0 decibels.
TEST_F(SourcePickerGui, TheLevelFaderReportsAndADoubleClickResetsToUnity) {
    inputs = {device("mic", "USB Mic", "USB", 48000, true)};
    openWith({}, false, {}, true, "mic");
    auto* level = rowsOf<SourcePickerView::LevelRow>().at(0);
    const auto parts = level->layout();
    level->mouseDown(mouseAt(*level, {parts.fader.left, parts.centreY}));
    level->mouseUp(mouseAt(*level, {parts.fader.left, parts.centreY}));
    EXPECT_EQ(level->valueText(), juce::String::fromUTF8("\xe2\x88\x92\xe2\x88\x9e"));
    level->mouseDoubleClick(mouseAt(*level, {parts.fader.left, parts.centreY}, 2));
    EXPECT_FLOAT_EQ(level->getLevel(), 1.0f);
    EXPECT_EQ(level->valueText(), "0.0");
    EXPECT_EQ(log, (std::vector<std::string>{"level 0.00", "level 1.00"}));
    EXPECT_FLOAT_EQ(picker->state().inputLevel, 1.0f);
}

TEST_F(SourcePickerGui, ThePermissionCardAsksOrOpensTheSettings) {
    inputs = {device("mic", "USB Mic", "USB", 48000, true)};
    access = InputAccess::notDetermined;
    int asked = 0;
    int opened = 0;
    // Stands in for the system's question. Access is granted before the answer is posted, so the
    // picker finds the new value when the answer arrives, and the answer comes from the queue and
    // not from inside the button's handler.
    picker->requestInputAccess = [&](std::function<void(bool)> answer) {
        ++asked;
        access = InputAccess::granted;
        juce::MessageManager::callAsync([answer] { answer(true); });
    };
    picker->openInputSettings = [&] { ++opened; };
    openWith({}, false, {});
    auto cards = rowsOf<SourcePickerView::PermissionCard>();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->getButton().getButtonText(), "Allow access");
    EXPECT_TRUE(faceFits("picker, asking for input access", *picker));
    // triggerClick only posts the click, so nothing is asked until the messages run. That same run
    // delivers the answer, after which the card must be gone.
    cards[0]->getButton().triggerClick();
    runPostedMessages();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(rowsOf<SourcePickerView::PermissionCard>().empty()) << "the answer rebuilds the section";

    access = InputAccess::denied;
    // Showing the tab makes the picker read the access again and rebuild at once; no messages are
    // run before the new card is looked up.
    picker->showTab(picker::Tab::input);
    cards = rowsOf<SourcePickerView::PermissionCard>();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->getButton().getButtonText(), "Open Settings");
    EXPECT_TRUE(faceFits("picker, input access denied", *picker));
    cards[0]->getButton().triggerClick();
    runPostedMessages();
    EXPECT_EQ(opened, 1);
}

// The picker looks for devices on every 40th timer call, not on each one. After 39 calls the old
// note is still there, and the next call replaces it without any message being run.
TEST_F(SourcePickerGui, APluggedInDeviceShowsAtTheNextPoll) {
    openWith({}, false, {});
    ASSERT_FALSE(rowsOf<SourcePickerView::Note>().empty());
    EXPECT_TRUE(faceFits("picker, no inputs found", *picker));
    EXPECT_EQ(rowsOf<SourcePickerView::Note>().back()->getText(),
              "No inputs found. Plug in a microphone or an audio interface and it appears here.");
    inputs = {device("mic", "USB Mic", "USB", 48000, true)};
    for (int i = 0; i < 39; ++i) {
        picker->timerCallback();
    }
    EXPECT_EQ(rowsOf<SourcePickerView::Note>().back()->getText(),
              "No inputs found. Plug in a microphone or an audio interface and it appears here.");
    picker->timerCallback();
    EXPECT_EQ(rowsOf<SourcePickerView::Note>().size(), 1u) << "only the All apps note is left";
}

// Thirty playing apps at 38 px each take 1140 px, far more than the 640 px picker, so the page has
// to scroll to reach the input section.
TEST_F(SourcePickerGui, ShowTabScrollsToTheInputSection) {
    inputs = {device("mic", "USB Mic", "USB", 48000, true)};
    std::vector<AudioApp> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back(app(("App" + std::to_string(i)).c_str(), 100 + i, true));
    }
    openWith(many, false, {});
    picker->showTab(picker::Tab::input);
    EXPECT_TRUE(faceFits("picker, thirty apps, scrolled to the input", *picker));
    const int furthest = picker->getPlan().pageHeight - picker->getViewport().getViewHeight();
    EXPECT_GT(picker->getViewport().getViewPositionY(), 0);
    // The wanted position is 4 px above the input section, but a viewport can't scroll past the
    // end of its page. With a short section at the bottom, the furthest position may be the
    // smaller of the two.
    EXPECT_EQ(picker->getViewport().getViewPositionY(), std::min(picker->getPlan().inputSectionTop - 4, furthest));
    picker->showTab(picker::Tab::apps);
    EXPECT_EQ(picker->getViewport().getViewPositionY(), 0);
}

// The scanner's first list names a chosen application anew, which a picker publishes at once. When
// the picker goes while that list waits in the message queue, the list changes nothing.
TEST_F(SourcePickerGui, AScannerResultAfterThePickerIsGoneIsDropped) {
    // The old name differs from the one in the scanner's list, and that difference is what makes
    // the picker publish.
    const std::vector<ChosenApp> chosen{ChosenApp{"org.Music", "Old name", 0.5f}};
    appList.set({app("Music", 10, true)});
    // Opens the picker directly, because openWith would clear the very report that the first half
    // checks for. Without that half, an empty log at the end would prove nothing.
    picker->open(true, chosen, false, {}, true);
    ASSERT_TRUE(runMessagesUntil([&] { return picker->hasListedApps(); }));
    runPostedMessages();
    ASSERT_EQ(log, (std::vector<std::string>{"apps Music=0.50"})) << "a live picker publishes the new name";
    picker->close();
    log.clear();

    const int before = appList.listed();
    // The same old name is passed again, so a publication would be due again if this list were
    // handled.
    picker->open(true, chosen, false, {}, true);
    // The scanner hands each list over before it waits for the next listing: once it lists again,
    // its first list is in the queue, which nothing has run since.
    ASSERT_TRUE(eventually([&] { return appList.listed() >= before + 2; }));
    // Destroys the picker first and runs the queue second: in the other order a live picker would
    // take the list and publish it.
    picker.reset();
    runPostedMessages();
    EXPECT_TRUE(log.empty()) << "published: " << testing::PrintToString(log);
}

// The whole picker at its default size, written to a PNG for a look (QM_PICKER_SNAPSHOT names the
// file) and probed at a few pixels of each section.
TEST_F(SourcePickerGui, SnapshotOfTheWholePickerShowsEverySection) {
    inputs = {device("mic", "MacBook Mic", "Built-in", 48000, true), device("bt", "AirPods", "Bluetooth", 16000)};
    inputs[1].isBluetooth = true;
    openWith({app("Music", 10, true), app("Safari", 11, true), app("Mail", 12, false)}, true,
             {ChosenApp{"org.Music", "Music", 0.5f}}, true, "mic");
    ASSERT_EQ(picker->getWidth(), 600);
    ASSERT_EQ(picker->getHeight(), 640);
    EXPECT_TRUE(faceFits("picker, chosen apps and an input", *picker));
    const juce::Image image = snapshot(*picker);
    if (const char* file = std::getenv("QM_PICKER_SNAPSHOT")) {
        // An existing file is deleted first because a JUCE FileOutputStream writes on at the end
        // of one, which would leave the old picture in front of the new.
        juce::File out(file);
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat().writeImageToStream(image, stream);
    }

    EXPECT_TRUE(near(image.getPixelAt(3, 3), juce::Colour(0xff1e1e1e), 1)) << "background";
    // Probes 6 px inside the button's left edge, to stay clear of the text in its middle.
    const auto done = picker->getDoneButton().getBounds();
    EXPECT_TRUE(near(image.getPixelAt(done.getX() + 6, done.getCentreY()), juce::Colour(0xff0a84ff), 12))
        << "the Done button's face";
    EXPECT_TRUE(near(image.getPixelAt(20, 62), juce::Colour(0xff141416), 2)) << "the summary bar";
    EXPECT_TRUE(near(image.getPixelAt(14 + 18, 50 + 21), juce::Colour(0xffe0655c), 30)) << "its red dot";

    // Plan boxes and row bounds are relative to the page. Adding the viewport's position gives a
    // point in the picker's image only while the page is scrolled to its top, as it is after
    // opening.
    const auto origin = picker->getViewport().getBounds().getPosition();
    const auto& plan = picker->getPlan();
    ASSERT_GE(plan.cards.size(), 1u);
    const auto card = plan.cards[0];
    EXPECT_TRUE(near(image.getPixelAt(origin.x + card.x + 3, origin.y + card.y + 30), juce::Colour(0xff2a2a2a), 2))
        << "the first section's card";

    const auto& stripBox = plan.rows[0].bounds;
    // The sum lands 46 px left of the strip's right edge. Strips are 60 px high, so 30 is the
    // middle.
    const auto systemSwitch = origin + juce::Point<int>(stripBox.x + stripBox.width - 12 - 40 + 6, stripBox.y + 30);
    EXPECT_TRUE(near(image.getPixelAt(systemSwitch.x, systemSwitch.y), juce::Colour(0xff0a84ff), 12))
        << "the system switch is on";
    const auto& segmentedBox = plan.rows[1].bounds;
    // Three quarters of the way across falls in the middle of the second half, which is the Choose
    // apps segment: 420 on a control 560 wide.
    const int secondSegmentX = origin.x + segmentedBox.x + segmentedBox.width * 3 / 4;
    EXPECT_TRUE(near(image.getPixelAt(secondSegmentX, origin.y + segmentedBox.y + 8), juce::Colour(0xff4a4a4e), 2))
        << "Choose apps is selected";

    auto* music = appRow("org.Music");
    ASSERT_NE(music, nullptr);
    const auto musicOnPicker = music->getBounds().getPosition() + origin;
    const auto tick = *music->layout().tick;
    EXPECT_TRUE(near(image.getPixelAt(musicOnPicker.x + tick.x + 3, musicOnPicker.y + tick.y + 3),
                     juce::Colour(0xff0a84ff), 12))
        << "Music is ticked";
    // Music's gain is 0.5, so the left part of its track is filled and 2 px from its start lies
    // well inside that part. App rows are 38 px high, which makes 19 their centre.
    EXPECT_TRUE(near(image.getPixelAt(musicOnPicker.x + static_cast<int>(music->layout().fader->left) + 2,
                                      musicOnPicker.y + 19),
                     juce::Colour(0xff0a84ff), 40))
        << "its fader's filled part";

    EXPECT_TRUE(near(image.getPixelAt(20, 640 - 10 - 10 + 1), juce::Colour(0xffa3a3a9), 40))
        << "the footnote's info mark, drawn";
}

} // namespace
} // namespace quavermint::test
