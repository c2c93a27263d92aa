// The capture-path block of the "Behaviour" pane on the simulated sound server: a stereo and an
// 8-channel default output, the stored preferences, the verdicts and "Reset this interface".
#include "app/tray/settingswindow/CapturePathModel.h"
#include "core/util/DiagPairPath.h"
#include "SettingsGuiFixture.h"

#include <ctime>
#include <fstream>

namespace quavermint::test {
namespace {

// Verdict stamps are whole seconds since the epoch, so a test makes an old verdict by subtracting
// its age from this.
std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Finds the block's controls by component name through child(), which throws when a name is
// missing. The section has to exist first, so a test calls makeSection before it uses these
// helpers.
class CapturePathBlock : public SettingsGuiFixture {
protected:
    juce::Label& status() { return child<juce::Label>("path status"); }
    juce::Label& note() { return child<juce::Label>("path note"); }
    juce::Component& resetButton() { return child("Reset this interface"); }
    SettingsSection::PathOptionRow& row(const char* title) { return child<SettingsSection::PathOptionRow>(title); }

    // Passes the section a fresh state, which also counts as a panel refresh. The throttling test
    // calls it with false just for that effect.
    void chooseApps(bool chosen) {
        AppState state;
        state.chooseMode = chosen;
        if (chosen) {
            state.chosenApps.push_back({"org.example.player", "Player", 1.0f});
        }
        // The section reads the state while its lock is held, in the same way as refresh() in the
        // section tests.
        const juce::ScopedLock hold(state.lock);
        section->updateFromState(state);
    }
};

TEST_F(CapturePathBlock, AStereoOutputCollapsesTheRowsAndOffersNothing) {
    makeSection(2);
    section->setPane(2);
    EXPECT_EQ(child<juce::Label>("device line").getText(), "");
    for (const char* title : {"Automatic", "One output pair", "All outputs, mixed"}) {
        EXPECT_TRUE(row(title).collapsed) << title;
        EXPECT_EQ(row(title).getHeight(), 30) << title;
    }
    EXPECT_TRUE(note().isVisible());
    EXPECT_EQ(note().getText(), "Your output is stereo, so there is only one pair and nothing to choose between.");
    EXPECT_FALSE(status().isVisible());
    EXPECT_FALSE(resetButton().isVisible());
    EXPECT_EQ(section->getHeight(), 320);

    // The point lies at half the height of a 30-high collapsed row, so this is a true hit on the
    // row. A stored choice would create the preferences file, so its absence shows that the click
    // did nothing.
    click(row("One output pair"), {100.0f, 15.0f});
    EXPECT_FALSE(std::filesystem::exists(preferencesFile())) << "a collapsed row chooses nothing";
    writePng(snapshot(*section), "settings-behaviour-stereo.png");
}

TEST_F(CapturePathBlock, AnEightChannelInterfaceOffersTheThreeWays) {
    makeSection(8);
    section->setPane(2);
    // \xc2\xb7 is the middle dot in UTF-8. juce::String takes a plain char literal as ASCII, so
    // the text has to pass through fromUTF8.
    EXPECT_EQ(child<juce::Label>("device line").getText(), juce::String::fromUTF8("Studio  \xc2\xb7  8 outputs"));
    EXPECT_FALSE(row("Automatic").collapsed);
    EXPECT_TRUE(row("Automatic").selected);
    EXPECT_GT(row("Automatic").getHeight(), 43);
    EXPECT_FALSE(note().isVisible());
    EXPECT_TRUE(status().isVisible());
    EXPECT_EQ(status().getText(), "Automatic is recording all outputs, mixed.");
    EXPECT_FALSE(resetButton().isVisible());
    // The fixture applies the height that the section announces through onPreferredHeightChanged,
    // so this also covers that callback.
    EXPECT_EQ(section->getHeight(), section->heightForPane(2));
    EXPECT_GT(section->getHeight(), 320) << "the window grows for the expanded rows";

    click(row("One output pair"), {100.0f, 20.0f});
    // Read back from the file, not from the section, to show that the click alone stored the
    // choice with the device uid and its channel count.
    const auto rows = loadCapturePathPreferences(preferencesFile());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (CapturePathPreference{"sim.studio", 8, kCapturePathPair}));
    EXPECT_TRUE(row("One output pair").selected);
    EXPECT_FALSE(row("Automatic").selected);
    EXPECT_EQ(status().getText(), "Recording one output pair. Your choice, kept.");

    const auto image = snapshot(*section);
    // The row is a direct child of the section, so its bounds share the snapshot's origin. The
    // sample lies 18 pixels right of the row's left edge and 20 below its top.
    const auto pair = row("One output pair").getBounds();
    EXPECT_TRUE(near(image.getPixelAt(pair.getX() + 18, pair.getY() + 13 + 7), juce::Colour(0xff4caf50), 40))
        << "the chosen row's radio disc is green";
    writePng(image, "settings-behaviour-8ch.png");
    EXPECT_TRUE(faceFits("settings, Behaviour pane, an eight-output interface", *section));
}

TEST_F(CapturePathBlock, APreferenceForAnotherChannelCountOfTheSameInterfaceStillCounts) {
    // Both rows match the 8-channel "sim.studio" only in part: the first has its uid with 16
    // channels, the second its channel count under another uid. The mix has to win, which shows
    // that the uid decides.
    saveCapturePathPreferences({{"sim.studio", 16, kCapturePathMix}, {"other", 8, kCapturePathPair}}, preferencesFile());
    makeSection(8);
    section->setPane(2);
    EXPECT_TRUE(row("All outputs, mixed").selected);
    EXPECT_EQ(status().getText(), "Recording all outputs, mixed. Your choice, kept.");
}

struct ResetCase {
    const char* why;
    std::int64_t verdictAge; // seconds; < 0: no verdict
    std::uint32_t mode;
    bool chosenApps;
    bool resetOffered;
    const char* status; // nullptr: the status line is hidden
};

// Takes WithParamInterface and not TestWithParam, because the latter also derives from
// testing::Test and would give the class two such bases.
class ResetRules : public CapturePathBlock, public testing::WithParamInterface<ResetCase> {};

TEST_P(ResetRules, ResetIsOfferedOnlyInAutomaticModeWithAFreshVerdict) {
    const ResetCase& c = GetParam();
    if (c.verdictAge >= 0) {
        saveTapVerdicts({{now() - c.verdictAge, 8, "sim.studio"}}, verdictsFile());
    }
    // In this test automatic mode means that no preference is stored, so the file is written just
    // for the other modes.
    if (c.mode != kCapturePathAuto) {
        setCapturePathPreference("sim.studio", 8, c.mode, preferencesFile());
    }
    makeSection(8);
    // The state arrives before the pane opens, so the pane already knows whether chosen apps are
    // recorded when it is first shown.
    chooseApps(c.chosenApps);
    section->setPane(2);
    EXPECT_EQ(resetButton().isVisible(), c.resetOffered) << c.why;
    EXPECT_EQ(status().isVisible(), c.status != nullptr) << c.why;
    if (c.status != nullptr) {
        EXPECT_EQ(status().getText(), c.status) << c.why;
    }
    if (c.chosenApps) {
        EXPECT_TRUE(note().getText().startsWith("Applies when you record system audio.")) << c.why;
    }
}

// The ages lie on both sides of a day, 86400 seconds. A verdict only grows older while the test
// runs: 86000 leaves 400 seconds before it would expire, and 86402 is past the day from the start,
// so a slow run does not change the outcome.
INSTANTIATE_TEST_SUITE_P(
    Table, ResetRules,
    testing::Values(
        ResetCase{"automatic, verdict an hour old", 3600, kCapturePathAuto, false, true,
                  "Automatic moved this interface to all outputs, mixed."},
        ResetCase{"automatic, verdict nearly a day old", 86000, kCapturePathAuto, false, true,
                  "Automatic moved this interface to all outputs, mixed."},
        ResetCase{"automatic, verdict a day and two seconds old", 86402, kCapturePathAuto, false, false,
                  "Automatic is recording all outputs, mixed."},
        ResetCase{"the user chose the pair", 60, kCapturePathPair, false, false,
                  "Recording one output pair. Your choice, kept."},
        ResetCase{"chosen apps: the interface is not involved", 60, kCapturePathAuto, true, false, nullptr}));

TEST_F(CapturePathBlock, ResettingForgetsOnlyThisInterfacesVerdictsAndHidesTheButtonAtOnce) {
    // Two verdicts for "sim.studio" with different stamps show that the reset removes both and not
    // just the newest. The one for "other" has to survive.
    saveTapVerdicts({{now() - 60, 8, "sim.studio"}, {now() - 60, 6, "other"}, {now() - 30, 8, "sim.studio"}},
                    verdictsFile());
    makeSection(8);
    section->setPane(2);
    ASSERT_TRUE(resetButton().isVisible());
    const auto before = status().getText();

    // triggerClick posts the click as a message, so the reset happens when the messages are run on
    // the next line.
    dynamic_cast<juce::Button&>(resetButton()).triggerClick();
    runPostedMessages();
    EXPECT_FALSE(resetButton().isVisible());
    EXPECT_EQ(status().getText(), before) << "the status changes at the next refresh";
    const auto kept = loadTapVerdicts(verdictsFile());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].deviceUid, "other");
    // Walks the whole folder, so a file left over from rewriting the verdicts fails the test
    // whatever its name.
    for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
        EXPECT_TRUE(entry.path().filename() == "tap-verdicts.tsv" || entry.path().filename() == "device-paths.tsv")
            << "no temporary left behind: " << entry.path();
    }

    // Asks for the refresh directly, because one through updateFromState may be held back for two
    // seconds after the last read.
    section->refreshCapturePathState();
    EXPECT_EQ(status().getText(), "Automatic is recording all outputs, mixed.");
}

TEST_F(CapturePathBlock, ThePairStateFileTellsWhatAutomaticRecords) {
    // The path is built from the same uid and channel count as the device that makeSection(8)
    // creates below, which is how the section comes to this file. Its folder has to be made first,
    // since an ofstream does not create folders.
    const auto pairFile = std::filesystem::path(diagPairPath("sim.studio", 8));
    std::filesystem::create_directories(pairFile.parent_path());
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // the section reads it.
    std::ofstream(pairFile) << "1\n";
    makeSection(8);
    section->setPane(2);
    EXPECT_EQ(status().getText(), "Automatic is recording one output pair.");

    // Opening with trunc cuts the file to zero bytes but leaves it in place, so this covers an
    // empty file and not a missing one.
    std::ofstream(pairFile, std::ios::trunc).flush();
    section->refreshCapturePathState();
    EXPECT_EQ(status().getText(), "Automatic is recording all outputs, mixed.") << "an empty file";
}

TEST_F(CapturePathBlock, ComingBackToThePaneReadsTheDefaultOutputAgain) {
    makeSection(8);
    section->setPane(2);
    const auto stereo = world->addDevice(hal::sim::DeviceSpec::output("Speakers", "sim.speakers", 2));
    world->setDefaultOutput(stereo);
    // The pane is already open, so the test has to leave it and return. The return alone picks up
    // the new default, with no call to refreshCapturePathState.
    section->setPane(0);
    section->setPane(2);
    EXPECT_EQ(child<juce::Label>("device line").getText(), "");
    EXPECT_TRUE(row("Automatic").collapsed);
    EXPECT_EQ(section->getHeight(), 320);
}

TEST_F(CapturePathBlock, PanelRefreshesReadTheDeviceAtMostEveryTwoSecondsAndOnlyWhileShowing) {
    makeSection(8);
    section->setPane(2);
    const auto stereo = world->addDevice(hal::sim::DeviceSpec::output("Speakers", "sim.speakers", 2));
    world->setDefaultOutput(stereo);
    // This refresh comes right after setPane read the device, so it still shows the eight-channel
    // output although the default is now stereo. The check relies on these steps taking less than
    // two seconds.
    chooseApps(false);
    EXPECT_FALSE(row("Automatic").collapsed) << "refreshed less than two seconds ago";
    // The section asks through the isShowing callback, which reads this member, so the change
    // takes effect at the next refresh.
    showing = false;
    chooseApps(false); // not showing: the stamp is cleared
    showing = true;
    chooseApps(false);
    EXPECT_TRUE(row("Automatic").collapsed) << "the first refresh after showing again reads at once";
}

TEST(CapturePathModel, ADeviceTheServerCannotDescribeCountsAsNone) {
    // Having no server and having a server without outputs give the same answer, zero channels, so
    // a caller needs one check for both.
    EXPECT_EQ(tray::readDefaultOutput(nullptr).channels, 0u);
    auto world = SimWorldBuilder().build(); // no output at all
    EXPECT_EQ(tray::readDefaultOutput(world.get()).channels, 0u);
    EXPECT_EQ(tray::capturePathStatus(kCapturePathPair, false, false, {}), "Automatic is recording all outputs, mixed.");
}

} // namespace
} // namespace quavermint::test
