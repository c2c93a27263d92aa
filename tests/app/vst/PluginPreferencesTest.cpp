// The plug-in's preference files: the mode word's exact match, the switches and the recordings folder.
#include "app/vst/PluginPreferences.h"
#include "app/vst/takes/TakeFolders.h"
#include "support/FileMode.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using quavermint::test::TempDir;

// Replaces whatever the file held, byte for byte, so a carriage return reaches the reader
// unchanged. It creates no folders and reports no failure: the folder must exist beforehand.
void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as an empty string, just like an empty one, so checks for a deleted file
// use fs::exists instead.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty content still creates a file, while nullptr creates none; a mode of std::nullopt means
// that no choice has been stored yet.
struct ModeCase {
    const char* why;
    const char* content; // nullptr: no file
    std::optional<CaptureMode> mode;
};

// The parameterised cases run as the suite Cases/ModeFile; the plain TEST further down shares the
// name but not this fixture.
class ModeFile : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeFile, OnlyTheExactWordRouteSelectsLiveToTrack) {
    const ModeCase& c = GetParam();
    TempDir folder;
    if (c.content != nullptr) {
        writeFile(folder / PluginPreferences::kCaptureModeFile, c.content);
    }
    EXPECT_EQ(PluginPreferences(folder.path()).readCaptureMode(), c.mode) << c.why;
}

// The cases fix the rule: the first line, up to the line feed, is compared without trimming or
// folding case. "route\r\n" therefore leaves "route\r" and selects record. "\nroute" has a first
// line, though an empty one, and also gives record, whereas an empty file has no line at all and
// gives std::nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeFile,
    testing::Values(ModeCase{"the word alone", "route", CaptureMode::liveToTrack},
                    ModeCase{"a line end and more lines after it", "route\nrecord\n", CaptureMode::liveToTrack},
                    ModeCase{"record", "record", CaptureMode::record},
                    ModeCase{"a trailing blank", "route ", CaptureMode::record},
                    ModeCase{"a leading blank", " route", CaptureMode::record},
                    ModeCase{"another case", "Route", CaptureMode::record},
                    ModeCase{"a carriage return before the line feed", "route\r\n", CaptureMode::record},
                    ModeCase{"any other word", "live", CaptureMode::record},
                    ModeCase{"an empty first line", "\nroute", CaptureMode::record},
                    ModeCase{"an empty file has no line: a first run", "", std::nullopt},
                    ModeCase{"no file: a first run", nullptr, std::nullopt}));

// None of the three folder levels exists yet, so the first write has to create them. The second
// must replace the word: appending would leave "routerecord".
TEST(ModeFile, IsWrittenAsTheWordAloneIntoANewFolder) {
    TempDir root;
    const PluginPreferences prefs(root / "Library" / "Application Support" / "Quavermint");
    prefs.writeCaptureMode(CaptureMode::liveToTrack);
    EXPECT_EQ(readFile(prefs.folder() / PluginPreferences::kCaptureModeFile), "route");
    prefs.writeCaptureMode(CaptureMode::record);
    EXPECT_EQ(readFile(prefs.folder() / PluginPreferences::kCaptureModeFile), "record");
}

TEST(PreferenceSwitch, OnlyTheFilesExistenceCounts) {
    TempDir root;
    const PluginPreferences prefs(root / "support");
    for (const PluginSwitch which : {PluginSwitch::autoOutput, PluginSwitch::recordingsTransient,
                                     PluginSwitch::nativeRate, PluginSwitch::showKey}) {
        EXPECT_FALSE(prefs.isOn(which)) << PluginPreferences::fileName(which);
        prefs.set(which, true);
        EXPECT_TRUE(prefs.isOn(which));
        // The switch is written as a single line feed, but the next step empties the file to show
        // that reading does not depend on it.
        EXPECT_EQ(readFile(prefs.folder() / PluginPreferences::fileName(which)), "\n");
        writeFile(prefs.folder() / PluginPreferences::fileName(which), ""); // emptied by someone else
        EXPECT_TRUE(prefs.isOn(which)) << "an empty file is on";
        prefs.set(which, false);
        EXPECT_FALSE(prefs.isOn(which));
        EXPECT_FALSE(fs::exists(prefs.folder() / PluginPreferences::fileName(which)));
    }
    // The loop takes its names from fileName() for writing and checking alike, so it would not
    // notice a renamed file. The literals do: a new name would make switches already stored on
    // disk read as off.
    EXPECT_STREQ(PluginPreferences::fileName(PluginSwitch::autoOutput), ".vst-auto-output");
    EXPECT_STREQ(PluginPreferences::fileName(PluginSwitch::recordingsTransient), ".vst-recordings-transient");
    EXPECT_STREQ(PluginPreferences::fileName(PluginSwitch::nativeRate), ".vst-native-rate");
    EXPECT_STREQ(PluginPreferences::fileName(PluginSwitch::showKey), ".vst-show-key");
}

TEST(PreferenceSwitch, FilesAreReadableByTheUserOnly) {
    TempDir root;
    const PluginPreferences prefs(root / "support");
    prefs.writeCaptureMode(CaptureMode::record);
    prefs.set(PluginSwitch::showKey, true);
    prefs.setRecordingsFolder(root / "takes");
    // One file from each of the three writing methods. The folder chosen above must differ from
    // the default, since storing the default deletes the file and leaves no mode to check.
    for (const char* name : {PluginPreferences::kCaptureModeFile, ".vst-show-key", ".vst-recordings-dir"}) {
        EXPECT_EQ(quavermint::test::modeOf(prefs.folder() / name), 0600u) << name;
    }
}

TEST(PreferenceSwitch, ThatCannotBeWrittenStaysOff) {
    TempDir root;
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // the user's permissions. set() has to swallow that failure, as an exception would fail the
    // test.
    writeFile(root / "not-a-folder", "x");
    const PluginPreferences prefs(root / "not-a-folder" / "support");
    prefs.set(PluginSwitch::showKey, true);
    EXPECT_FALSE(prefs.isOn(PluginSwitch::showKey));
}

struct FolderCase {
    const char* why;
    std::string content; // "{root}" is replaced by the test's folder
    bool usesStoredFolder;
};

class RecordingsFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(RecordingsFolder, FallsBackToTheDefaultWhenTheStoredOneIsUnusable) {
    const FolderCase& c = GetParam();
    TempDir root;
    // Gives the "{root}/a-file/takes" case a regular file in its path; the other cases ignore it.
    writeFile(root / "a-file", "x");
    const PluginPreferences prefs(root / "support");
    fs::create_directories(prefs.folder());
    std::string content = c.content;
    // The temporary folder's path is known only at run time. Content without the placeholder is
    // stored as it stands, which keeps "takes/new" relative.
    if (const auto at = content.find("{root}"); at != std::string::npos) {
        content.replace(at, 6, root.str());
    }
    writeFile(prefs.folder() / PluginPreferences::kRecordingsDirFile, content);

    // This call must come before the directory check, because it is what creates the folder.
    const fs::path folder = prefs.recordingsFolder();
    const fs::path expected = c.usesStoredFolder ? root / "takes" / "new" : prefs.folder() / "Recordings";
    EXPECT_EQ(folder, expected) << c.why;
    EXPECT_TRUE(fs::is_directory(folder)) << "the folder is created";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingsFolder,
    testing::Values(FolderCase{"a full path, created when missing", "{root}/takes/new", true},
                    FolderCase{"blanks around the path are ignored", " \t{root}/takes/new\n\n", true},
                    FolderCase{"only white space", " \n\t ", false},
                    FolderCase{"a path below a file cannot be created", "{root}/a-file/takes", false},
                    FolderCase{"a relative path has no fixed place", "takes/new", false}));

// Not even the support folder exists here, so a mere read of the preference creates both levels.
TEST(RecordingsFolder, WithoutAFileIsTheDefaultOne) {
    TempDir root;
    const PluginPreferences prefs(root / "support");
    EXPECT_EQ(prefs.recordingsFolder(), prefs.folder() / "Recordings");
    EXPECT_TRUE(fs::is_directory(prefs.folder() / "Recordings"));
}

TEST(RecordingsFolder, StoresAChosenFolderAndForgetsTheDefaultOne) {
    TempDir root;
    const PluginPreferences prefs(root / "support");
    const fs::path stored = prefs.folder() / PluginPreferences::kRecordingsDirFile;

    prefs.setRecordingsFolder(root / "takes");
    EXPECT_EQ(readFile(stored), (root / "takes").string());
    EXPECT_EQ(prefs.recordingsFolder(), root / "takes");

    prefs.setRecordingsFolder(prefs.folder() / "Recordings");
    EXPECT_FALSE(fs::exists(stored)) << "choosing the default folder again deletes the file";

    // The file is already gone after the previous step, so a folder is stored again to give the
    // empty path something to delete.
    prefs.setRecordingsFolder(root / "takes");
    prefs.setRecordingsFolder({});
    EXPECT_FALSE(fs::exists(stored)) << "an empty folder deletes the file";
}

// The settings show the folder the takes go to: both read the same file the same way, also when
// the path is followed by blanks only one of them once took for white space.
TEST(RecordingsFolder, IsTheFolderTheTakesGoTo) {
    // Vertical tab and form feed count as white space in the C library's isspace, but are easily
    // missed by a hand-written list of blanks. The check asks only that both readers agree, not
    // which folder they choose, and each content gets a fresh root so that no folder from an
    // earlier round can influence it.
    for (const char* content : {"{root}/takes", " {root}/takes\n", "{root}/takes\v", "\f{root}/takes", "takes"}) {
        TempDir root;
        const PluginPreferences prefs(root / "support");
        fs::create_directories(prefs.folder());
        std::string text = content;
        if (const auto at = text.find("{root}"); at != std::string::npos) {
            text.replace(at, 6, root.str());
        }
        writeFile(prefs.folder() / PluginPreferences::kRecordingsDirFile, text);

        const fs::path shown = prefs.recordingsFolder();
        EXPECT_EQ(shown, quavermint::TakeFolders(prefs.folder()).recordingsFolder()) << '"' << content << '"';
    }
}

} // namespace
