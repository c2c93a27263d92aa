// The settings panes: layout, what refreshing from the state does and does not do, the folder
// row, the hot-key reset, the indicator style and colour. In-process, no display.
#include "app/tray/settingswindow/FolderPathText.h"
#include "SettingsGuiFixture.h"

namespace quavermint::test {
namespace {

// Counts the eight change callbacks in one number, so a test can state that nothing at all was
// reported. A test that needs the values replaces the callback it is interested in.
class SettingsSectionTest : public SettingsGuiFixture {
protected:
    AppState state;
    int raised = 0;

    // makeSection has to come first, because it creates the section that the callbacks are
    // attached to.
    void SetUp() override {
        makeSection();
        section->onSampleRateChanged = [this](unsigned) { ++raised; };
        section->onBitDepthChanged = [this](int) { ++raised; };
        section->onFolderChanged = [this](const juce::File&) { ++raised; };
        section->onOverlayChanged = [this](bool) { ++raised; };
        section->onIndicatorStyleChanged = [this](int) { ++raised; };
        section->onIndicatorColourChanged = [this](unsigned) { ++raised; };
        section->onDaemonModeChanged = [this](const juce::String&) { ++raised; };
        section->onHotkeyChanged = [this](unsigned, int) { ++raised; };
    }

    // Stands for one refresh from the application: the test edits the state, then calls this to
    // let the section read it under the lock.
    void refresh() {
        const juce::ScopedLock hold(state.lock);
        section->updateFromState(state);
    }
};

TEST_F(SettingsSectionTest, SidebarAndContentFollowTheStandardGeometry) {
    EXPECT_EQ(section->getBounds(), juce::Rectangle<int>(0, 0, 660, 320));
    const char* panes[] = {"Recording", "Tray icon", "Behaviour", "System"};
    // The buttons are 32 high and step by 36, which leaves 4 pixels between them: y is 16, 52, 88
    // and 124.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(child(panes[i]).getBounds(), juce::Rectangle<int>(10, 16 + 36 * i, 140, 32)) << panes[i];
    }
    // Recording: rows at T, T + 40, T + 80 with the control at L + 78 (L = 182, T = 20, W = 456).
    EXPECT_EQ(child("Rec Rate").getBounds(), juce::Rectangle<int>(182, 20, 78, 28));
    // The box is 24 high in a row of 28, so it sits 2 below the row's top to be centred: 20 + 2 =
    // 22 here, and 60 + 2 = 62 for the next row.
    EXPECT_EQ(child("rate").getBounds(), juce::Rectangle<int>(260, 22, 150, 24));
    EXPECT_EQ(child("bit depth").getBounds(), juce::Rectangle<int>(260, 62, 150, 24));
    // Its right edge is 558 + 80 = 638, the end of the content at 182 + 456. The folder path
    // beside it ends at 260 + 292 = 552, 6 pixels short of the button.
    EXPECT_EQ(child("Change...").getBounds(), juce::Rectangle<int>(558, 102, 80, 24));
    EXPECT_EQ(child("folder path").getBounds(), juce::Rectangle<int>(260, 100, 292, 28));
    // Tray icon.
    EXPECT_EQ(child("Full icon").getBounds(), juce::Rectangle<int>(336, 20, 120, 32));
    // Full icon ends at 336 + 120 = 456, where Dot begins, so the two halves touch like one
    // switch.
    EXPECT_EQ(child("Dot").getBounds(), juce::Rectangle<int>(456, 20, 120, 32));
    EXPECT_EQ(child("while recording").getBounds(), juce::Rectangle<int>(182, 62, 140, 16));
    // A swatch carries its ARGB colour in hex as its name. Swatches are 26 wide and step by 34, so
    // the seventh starts at 182 + 204 = 386.
    EXPECT_EQ(child("ff2ec5c5").getBounds(), juce::Rectangle<int>(182 + 6 * 34, 94, 26, 28)) << "the seventh swatch";
    // System.
    EXPECT_EQ(child("daemon").getBounds(), juce::Rectangle<int>(260, 22, 150, 24));
    EXPECT_EQ(child("Reset").getBounds(), juce::Rectangle<int>(584, 62, 54, 24));
    EXPECT_EQ(child("hotkey").getBounds(), juce::Rectangle<int>(260, 62, 170, 24));
    EXPECT_EQ(child("hotkey help").getBounds(), juce::Rectangle<int>(182, 100, 456, 30));
    EXPECT_EQ(child("Export Logs").getBounds(), juce::Rectangle<int>(182, 132, 150, 24));
    EXPECT_EQ(child("Uninstall Quavermint...").getBounds(), juce::Rectangle<int>(182, 270, 220, 30));
    // Behaviour.
    EXPECT_EQ(child("Show floating overlay").getBounds(), juce::Rectangle<int>(182, 20, 456, 30));
    EXPECT_EQ(child("Capture path").getBounds(), juce::Rectangle<int>(182, 66, 456, 18));
    EXPECT_EQ(child("Automatic").getY(), 110);

    // The first three samples are taken at y = 310, well below the last sidebar button, which ends
    // at 124 + 32 = 156, so they meet plain background. The last one, (20, 32), lies inside the
    // "Recording" button and shows that this pane is chosen from the start.
    const auto image = snapshot(*section);
    EXPECT_TRUE(near(image.getPixelAt(80, 310), juce::Colour(0xff242426))) << "sidebar strip";
    EXPECT_TRUE(near(image.getPixelAt(160, 310), juce::Colour(0xff3a3a3a))) << "sidebar edge";
    EXPECT_TRUE(near(image.getPixelAt(400, 310), juce::Colour(0xff1e1e1e))) << "content background";
    EXPECT_TRUE(near(image.getPixelAt(20, 32), juce::Colour(0xff0a84ff))) << "the chosen pane's pill";
}

TEST_F(SettingsSectionTest, EachPaneShowsOnlyItsControls) {
    // The outer index is the pane number that setPane takes: 0 Recording, 1 Tray icon, 2
    // Behaviour, 3 System.
    const std::vector<std::vector<const char*>> visible = {
        {"Rec Rate", "rate", "Bit Depth", "bit depth", "Folder", "folder path", "Change..."},
        {"while recording", "Full icon", "Dot", "ffe0655c"},
        {"Show floating overlay", "Capture path", "device line", "Automatic", "One output pair", "All outputs, mixed"},
        {"Daemon", "daemon", "Hotkey", "hotkey", "Reset", "hotkey help", "Export Logs", "Uninstall Quavermint..."}};
    for (int pane = 0; pane < 4; ++pane) {
        section->setPane(pane);
        for (int other = 0; other < 4; ++other) {
            for (const char* name : visible[static_cast<std::size_t>(other)]) {
                // The controls of the four panes are children of the section at the same time and
                // a pane change only switches their visibility, so child() finds the hidden ones
                // too.
                EXPECT_EQ(child(name).isVisible(), other == pane) << name << " on pane " << pane;
            }
        }
    }
}

TEST_F(SettingsSectionTest, RefreshingNeverRaisesAndKeepsChoicesItDoesNotKnow) {
    state.recordingSampleRate = 48000;
    state.recordingBitDepth = 24;
    state.daemonMode = "on-demand";
    state.showOverlay = true;
    refresh();
    auto& rate = child<juce::ComboBox>("rate");
    auto& depth = child<juce::ComboBox>("bit depth");
    EXPECT_EQ(rate.getText(), "48000");
    EXPECT_EQ(depth.getText(), "24-bit");
    EXPECT_EQ(child<juce::ComboBox>("daemon").getText(), "On-demand");
    EXPECT_TRUE(child<juce::ToggleButton>("Show floating overlay").getToggleState());

    state.recordingSampleRate = 22050; // not offered
    state.recordingBitDepth = 20;
    refresh();
    EXPECT_EQ(rate.getText(), "48000") << "an unknown rate leaves the choice";
    // The nine items match the ids used in the next test, where 1 is Auto and 9 is 384000.
    EXPECT_EQ(rate.getNumItems(), 9) << "and invents no item";
    EXPECT_EQ(depth.getText(), "24-bit");

    // Zero is a known value that stands for Auto, so unlike 22050 it does move the box.
    state.recordingSampleRate = 0;
    refresh();
    EXPECT_EQ(rate.getText(), "Auto");
    // A combo box can deliver its change as a posted message. Without running the messages first,
    // a late notification would escape the count.
    runPostedMessages();
    EXPECT_EQ(raised, 0);
}

TEST_F(SettingsSectionTest, ChoosingARateOrDepthRaisesItsValue) {
    std::vector<unsigned> rates;
    std::vector<int> depths;
    // These take the place of the counting callbacks from SetUp, so raised stays at zero here.
    section->onSampleRateChanged = [&](unsigned rate) { rates.push_back(rate); };
    section->onBitDepthChanged = [&](int depth) { depths.push_back(depth); };
    auto& rate = child<juce::ComboBox>("rate");
    // The synchronous notification calls the callback before setSelectedId returns, so no messages
    // have to be run. Item 9 reports 384000, and item 1, Auto, reports 0.
    rate.setSelectedId(9, juce::sendNotificationSync);
    rate.setSelectedId(1, juce::sendNotificationSync);
    child<juce::ComboBox>("bit depth").setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(rates, (std::vector<unsigned>{384000, 0}));
    EXPECT_EQ(depths, (std::vector<int>{16}));
}

struct FolderCase {
    const char* why;
    std::string path;
    std::string expected;
};

class FolderPathTexts : public testing::TestWithParam<FolderCase> {};

// The home folder is passed in as an argument, so the results do not depend on the HOME of the
// machine that runs the tests.
TEST_P(FolderPathTexts, ShortPathsWholeLongOnesCutToTheLastTwoFolders) {
    EXPECT_EQ(tray::abbreviatedFolderPath(GetParam().path, "/home/ann"), GetParam().expected) << GetParam().why;
}

// The length is judged after home has become "~". "~/Music/" has 8 characters and the alphabet 26,
// so 34 stay whole and one more letter makes 35, which is cut. The limit decides whether to cut,
// not how long the result is: that same path becomes 37 characters. A single long folder has
// nothing to drop but still gets the ".../" in front, and backslashes come out as slashes.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderPathTexts,
    testing::Values(
        FolderCase{"home written as ~", "/home/ann/Music/Quavermint", "~/Music/Quavermint"},
        FolderCase{"34 characters after ~ stay whole", "/home/ann/Music/abcdefghijklmnopqrstuvwxyz",
                   "~/Music/abcdefghijklmnopqrstuvwxyz"},
        FolderCase{"35 characters are cut", "/home/ann/Music/abcdefghijklmnopqrstuvwxyz1", ".../Music/abcdefghijklmnopqrstuvwxyz1"},
        FolderCase{"the example", "/home/ann/Music/Some Long Folder Name/Recordings 2024",
                   ".../Some Long Folder Name/Recordings 2024"},
        FolderCase{"one long token", "/Averyveryveryveryveryverylongfoldername", ".../Averyveryveryveryveryverylongfoldername"},
        FolderCase{"backslashes split too", "/srv/x\\Some Long Folder Name\\Recordings 2024",
                   ".../Some Long Folder Name/Recordings 2024"},
        FolderCase{"outside home", "/srv/a", "/srv/a"}));

TEST_F(SettingsSectionTest, TheFolderRowShowsAnExistingFolderAbbreviated) {
    const auto folder = home.path() / "Music" / "Some Long Folder Name" / "Recordings 2024";
    // The folder has to exist on disk, because a refresh ignores a missing one. Even with home
    // written as "~" the path has 45 characters, so it is cut wherever the temporary home lies.
    std::filesystem::create_directories(folder);
    state.recordingFolder = juce::File(folder.string());
    refresh();
    auto& label = child<juce::Label>("folder path");
    EXPECT_EQ(label.getText(), ".../Some Long Folder Name/Recordings 2024");

    state.recordingFolder = juce::File((home.path() / "gone").string());
    refresh();
    EXPECT_EQ(label.getText(), ".../Some Long Folder Name/Recordings 2024") << "a missing folder keeps the text";
}

TEST_F(SettingsSectionTest, TheFolderChooserRaisesOnlyAnExistingFolder) {
    std::vector<juce::File> chosen;
    section->onFolderChanged = [&](const juce::File& folder) { chosen.push_back(folder); };
    auto& change = child<juce::TextButton>("Change...");
    const juce::File folder(files.str());

    // A click opens the chooser again and leaves a new callback in chooser->pending. The test
    // plays the user by calling it with the answer.
    change.triggerClick();
    runPostedMessages();
    ASSERT_EQ(chooser->opened, 1);
    chooser->pending(juce::File()); // cancelled
    change.triggerClick();
    runPostedMessages();
    chooser->pending(folder.getChildFile("missing"));
    change.triggerClick();
    runPostedMessages();
    chooser->pending(folder);
    // Three answers were given and one arrived: the cancelled and the missing folder were dropped
    // without a report.
    EXPECT_EQ(chosen, std::vector<juce::File>{folder});
}

TEST_F(SettingsSectionTest, ResetAsksForTheDefaultChordEvenWithNoneBound) {
    std::vector<std::pair<unsigned, int>> chords;
    section->onHotkeyChanged = [&](unsigned mods, int key) { chords.emplace_back(mods, key); };
    // Zero for both means that no chord is bound, so the chord that Reset reports cannot come from
    // the state.
    state.hotkeyModifiers = 0;
    state.hotkeyKey = 0;
    refresh();
    section->setPane(3);
    child<juce::TextButton>("Reset").triggerClick();
    runPostedMessages();
    // 82 is the character code of 'R', and 6 is the modifier value for the two modifier keys.
    EXPECT_EQ(chords, (std::vector<std::pair<unsigned, int>>{{6u, 82}})) << "control + option + R";
}

TEST_F(SettingsSectionTest, ASwatchClickedWithTheDotStyleKeepsTheDot) {
    std::vector<int> styles;
    std::vector<unsigned> colours;
    section->onIndicatorStyleChanged = [&](int style) { styles.push_back(style); };
    section->onIndicatorColourChanged = [&](unsigned colour) { colours.push_back(colour); };
    section->setPane(1);
    child<juce::TextButton>("Dot").triggerClick();
    runPostedMessages();
    auto& green = child<SettingsSection::ColourSwatch>("ff4caf50");
    // The middle of a swatch 26 wide and 28 high.
    click(green, {13.0f, 14.0f});

    // A single entry shows that the click on the swatch did not report a style again, which would
    // have switched the dot back to the full icon.
    EXPECT_EQ(styles, std::vector<int>{1});
    EXPECT_EQ(colours, std::vector<unsigned>{0xff4caf50});
    EXPECT_TRUE(child<juce::TextButton>("Dot").getToggleState());
    EXPECT_FALSE(child<juce::TextButton>("Full icon").getToggleState());
    EXPECT_TRUE(green.selected);
    EXPECT_FALSE(child<SettingsSection::ColourSwatch>("ffe0655c").selected);

    // The preview: a grey glyph with a green dot on its top-right corner.
    const auto image = snapshot(*section);
    // The centre of the preview, at (252, 40). The dot is sampled 9 pixels to the right of it and
    // 9 above.
    const int cx = 182 + 70, cy = 20 + 20;
    EXPECT_TRUE(near(image.getPixelAt(cx + 9, cy - 9), juce::Colour(0xff4caf50), 24)) << "the dot";
    EXPECT_TRUE(near(image.getPixelAt(cx, cy), juce::Colour(0xffcfcfcf), 40)) << "the grey centre";
    // This works out to x = 285, one pixel inside the left edge of the fourth swatch at 182 + 3 *
    // 34 = 284, and halfway down its height. There the ring is met and not the green fill.
    EXPECT_TRUE(near(image.getPixelAt(182 + 6 * 34 - 34 * 3 + 1, 94 + 14), juce::Colour(0xffe0e0e0), 40))
        << "the selected swatch's ring";
}

TEST_F(SettingsSectionTest, RefreshShowsTheStoredIndicatorAndTheFullIconInItsColour) {
    state.indicatorStyle = 7; // unknown: the full icon
    state.indicatorColour = 0xff0a84ff;
    refresh();
    section->setPane(1);
    EXPECT_TRUE(child<juce::TextButton>("Full icon").getToggleState());
    const auto image = snapshot(*section);
    // The same centre point that is grey with the dot style. With the full icon the glyph itself
    // takes the chosen colour.
    EXPECT_TRUE(near(image.getPixelAt(182 + 70, 40), juce::Colour(0xff0a84ff), 24)) << "the full icon's centre";
}

TEST_F(SettingsSectionTest, EveryPaneSnapshotIsWrittenToPng) {
    // The home folder exists, so the folder row has a path to draw in the picture.
    state.recordingFolder = juce::File(home.path().string());
    state.hotkeyModifiers = 6;
    state.hotkeyKey = 'R';
    state.indicatorStyle = 1;
    refresh();
    // The names are in the order of the pane numbers. The stereo test of the capture-path block
    // writes the third file too. Both draw a two-channel output, and writePng deletes the old file
    // first, so the later run wins.
    const char* names[] = {"settings-recording.png", "settings-tray-icon.png", "settings-behaviour-stereo.png",
                           "settings-system.png"};
    for (int pane = 0; pane < 4; ++pane) {
        section->setPane(pane);
        const auto image = snapshot(*section);
        writePng(image, names[pane]);
        EXPECT_EQ(image.getWidth(), 660);
        EXPECT_TRUE(faceFits(names[pane], *section));
    }
}

} // namespace
} // namespace quavermint::test
