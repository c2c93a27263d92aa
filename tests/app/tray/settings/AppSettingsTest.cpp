/*
 * Loads settings files prepared in a temporary HOME and checks the resulting state, what is then
 * on disk and what was logged. A test calls `writeSettings` first, then `load`, which opens the
 * file and fills `state`, then if needed `save`; `stored` opens the file anew to see what reached
 * the disk. The audio source and the capture path preferences are kept apart from the settings
 * file and are checked through their own load functions. Many tests store `capturePathMigrated`
 * beforehand so that the one-time migration stays out of their way.
 */
#include "app/tray/settings/AppSettings.h"
#include "app/tray/settings/SettingsFile.h"

#include "core/util/CapturePathPreferences.h"
#include "core/util/SourceSelection.h"
#include "support/LogLineCapture.h"
#include "support/SimWorldBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>

namespace quavermint {
namespace {

using Values = std::map<std::string, std::string>;

// A fresh HOME, the JUCE runtime the properties file's timer needs, and the real file places.
class AppSettingsTest : public testing::Test {
protected:
    // Writes the settings file as an earlier run would have left it.
    void writeSettings(const Values& values)
    {
        // These element and attribute names are the XML form that juce::PropertiesFile reads;
        // under other names the values would not be found.
        juce::XmlElement doc("PROPERTIES");
        for (const auto& [key, value] : values) {
            auto* entry = doc.createNewChildElement("VALUE");
            entry->setAttribute("name", juce::String(key));
            entry->setAttribute("val", juce::String(value));
        }
        // The document is written straight into this folder, which a fresh HOME may not have yet.
        settingsFileLocation().getParentDirectory().createDirectory();
        // ASSERT_TRUE returns from the function it stands in, so this helper has to stay void;
        // after a failure the calling test goes on with its next line.
        ASSERT_TRUE(doc.writeTo(settingsFileLocation()));
    }

    // Opens the settings file and loads it into `state`.
    void load(const hal::ISoundServer* server = nullptr)
    {
        // The opened file stays in the fixture because `save` writes through the same object.
        file = openSettingsFile(settingsFileLocation());
        loadSettings(file.get(), state, server, SettingsPlaces::standard());
    }

    // Needs an earlier `load`: until then `file` is null, and saving to a null file does nothing.
    void save() { saveSettings(file.get(), state, SettingsPlaces::standard()); }

    // What is on disk now, read back the way the next start reads it.
    std::optional<std::string> stored(const char* key) const
    {
        // A second PropertiesFile parses the file from disk, so a value that is still held in the
        // memory of `file` does not count as stored.
        juce::PropertiesFile onDisk(settingsFileLocation(), settingsFileOptions());
        if (!onDisk.containsKey(key)) {
            // Keeps a key that is absent apart from one stored with an empty value.
            return std::nullopt;
        }
        return onDisk.getValue(key).toStdString();
    }

    // The order of these members matters. HOME is switched before anything asks for a path, and
    // since members are destroyed in reverse, `file` goes first, while the JUCE runtime it needs
    // and the temporary HOME still exist; a PropertiesFile writes its pending changes when it is
    // destroyed.
    test::ScopedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    test::LogLineCapture log;
    AppState state;
    std::unique_ptr<juce::PropertiesFile> file;
};

TEST_F(AppSettingsTest, FileLivesInTheApplicationSupportFolder)
{
    EXPECT_EQ(settingsFileLocation().getFullPathName().toStdString(),
              (home.path() / "Library" / "Application Support" / "Quavermint" / "Quavermint.settings").string());
}

TEST_F(AppSettingsTest, FirstStartGetsTheDefaults)
{
    load();

    const juce::ScopedLock hold(state.lock);
    // As the hotkey cases below spell out, 6 is control + option and 82 is the character code of
    // R. No upgrade line may be logged here, since an upgrade would pin 9 instead of 6.
    EXPECT_EQ(state.hotkeyModifiers, 6u);
    EXPECT_EQ(state.hotkeyKey, 82);
    EXPECT_EQ(log.count("GlobalHotkey: upgrade"), 0);
    EXPECT_EQ(state.recordingFolder.getFullPathName().toStdString(), (home.path() / "Music" / "Quavermint").string());
    EXPECT_FALSE(state.recordingFolder.exists()) << "the folder is made when a take needs it";
    EXPECT_EQ(state.daemonMode, "always");
    // The same colour stands in the file as the decimal number 4292896092, which is what the
    // malformed colour cases expect to be saved.
    EXPECT_EQ(state.indicatorColour, 0xffe0655cu);
    EXPECT_EQ(state.recordingBitDepth, 32);
    EXPECT_EQ(state.bufferSize, 512);
    EXPECT_EQ(state.latencyMode, 1);
    EXPECT_TRUE(state.feedbackProtection);
    EXPECT_FALSE(state.chooseMode);
}

// A first start that ends before any save of its own (the delayed save of the migration marker
// alone, then a crash) must not read as an upgrade the next time.
TEST_F(AppSettingsTest, FirstStartKeepsItsHotkeyForTheNextStart)
{
    load();
    // Destroying the file writes its pending changes, which brings the marker to disk without any
    // call to `save`.
    file.reset();
    // This has to hold before the rest means anything: the file now has content, and a file with
    // content but no hotkey keys is what the next start takes for an upgrade.
    ASSERT_EQ(stored("capturePathMigrated"), "1");
    EXPECT_EQ(stored("hotkeyModifiers"), "6");

    // A new state and a newly opened file make sure that the 6 comes from disk and is not left
    // over from the first load.
    AppState next;
    auto reopened = openSettingsFile(settingsFileLocation());
    loadSettings(reopened.get(), next, nullptr, SettingsPlaces::standard());
    EXPECT_EQ(next.hotkeyModifiers, 6u);
    EXPECT_EQ(log.count("GlobalHotkey: upgrade"), 0);
}

TEST_F(AppSettingsTest, UpgradeWithoutHotkeyKeysPinsTheOldChordAndStoresIt)
{
    // The stored buffer size and marker show that an earlier run existed, and the missing hotkey
    // keys show that it never stored a binding. Together they make this an upgrade, so the
    // modifiers become 9 and not the 6 of a first start.
    writeSettings({{"bufferSize", "256"}, {"capturePathMigrated", "1"}});
    load();

    EXPECT_EQ(state.hotkeyModifiers, 9u);
    EXPECT_EQ(state.hotkeyKey, 82);
    EXPECT_EQ(state.bufferSize, 256);
    EXPECT_EQ(log.count("GlobalHotkey: upgrade with no stored binding, pinned to the pre-1.3.0 chord",
                        spdlog::level::info),
              1);
    EXPECT_EQ(stored("hotkeyModifiers"), "9") << "written back at once";
    EXPECT_EQ(stored("hotkeyKey"), "82");
}

// `key` and `modifiers` are the raw text in the file; a null pointer leaves that key out
// altogether.
struct HotkeyCase {
    const char* why;
    const char* key;
    const char* modifiers;
    std::int32_t expectedKey;
    std::uint32_t expectedModifiers;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second testing::Test base.
class HotkeyNormalisation : public AppSettingsTest, public testing::WithParamInterface<HotkeyCase> {};

TEST_P(HotkeyNormalisation, CompletesHalfAChord)
{
    const HotkeyCase& c = GetParam();
    Values values{{"capturePathMigrated", "1"}};
    // A null must not turn into an empty string in the file, because a missing half and a
    // malformed half are separate cases.
    if (c.key != nullptr) {
        values["hotkeyKey"] = c.key;
    }
    if (c.modifiers != nullptr) {
        values["hotkeyModifiers"] = c.modifiers;
    }
    writeSettings(values);
    load();
    EXPECT_EQ(state.hotkeyKey, c.expectedKey) << c.why;
    EXPECT_EQ(state.hotkeyModifiers, c.expectedModifiers) << c.why;
}

// Zero for both halves means switched off and is respected. If one half alone is zero, missing or
// unusable, that half gets its default and the other is kept: "0" with "5" gives 82 and 5. One
// stored half is enough not to count as an upgrade, which is why key 70 alone gets modifiers 6 and
// not 9.
INSTANTIATE_TEST_SUITE_P(Chords, HotkeyNormalisation, testing::Values(
    HotkeyCase{"switched off stays off", "0", "0", 0, 0},
    HotkeyCase{"key 0 with modifiers gets R", "0", "5", 82, 5},
    HotkeyCase{"a key without modifiers gets control + option", "65", "0", 65, 6},
    HotkeyCase{"a full chord is kept", "65", "9", 65, 9},
    HotkeyCase{"only the key stored: default modifiers", "70", nullptr, 70, 6},
    HotkeyCase{"only the modifiers stored: default key", nullptr, "3", 82, 3},
    HotkeyCase{"malformed modifiers read as the default", "65", "shift", 65, 6},
    HotkeyCase{"negative modifiers are out of range", "65", "-1", 65, 6}));

// `value` is the text put in the file under `key`.
struct MalformedCase {
    const char* why;
    const char* key;
    const char* value;
    const char* savedAs; // what the next save writes
};

class MalformedSetting : public AppSettingsTest, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedSetting, ReadsAsTheDefaultAndIsRepairedByTheNextSave)
{
    const MalformedCase& c = GetParam();
    // With a hotkey key stored the load is no upgrade, so bad modifiers fall back to 6 and not to
    // 9. The assignment below replaces the 82 when the case is about `hotkeyKey` itself.
    Values values{{"capturePathMigrated", "1"}, {"hotkeyKey", "82"}};
    values[c.key] = c.value;
    writeSettings(values);
    load();
    save();
    EXPECT_EQ(stored(c.key), c.savedAs) << c.why;
}

// A value out of range is replaced by the default and not moved to the nearest limit: a buffer of
// 15 becomes 512, not 16. Numbers must be numeric to their end, so "2ms" does not pass as 2 but
// gives the default 1.
INSTANTIATE_TEST_SUITE_P(Values, MalformedSetting, testing::Values(
    MalformedCase{"text for a number", "bufferSize", "lots", "512"},
    MalformedCase{"a number with trailing text", "latencyMode", "2ms", "1"},
    MalformedCase{"a bit depth the writer cannot write", "recordingBitDepth", "20", "32"},
    MalformedCase{"a negative sample rate", "recordingSampleRate", "-44100", "0"},
    MalformedCase{"a word for a boolean", "feedbackProtection", "maybe", "1"},
    MalformedCase{"an unknown daemon mode", "daemonMode", "sometimes", "always"},
    MalformedCase{"a colour that is no number", "recordingIndicatorColour", "red", "4292896092"},
    MalformedCase{"a negative buffer, sent as 4294967291 frames", "bufferSize", "-5", "512"},
    MalformedCase{"no buffer at all", "bufferSize", "0", "512"},
    MalformedCase{"a buffer just below the least", "bufferSize", "15", "512"},
    MalformedCase{"a buffer just above the most", "bufferSize", "16385", "512"},
    MalformedCase{"a rate of 1 Hz, which the service refuses", "recordingSampleRate", "1", "0"},
    MalformedCase{"a rate just below the lowest", "recordingSampleRate", "7999", "0"},
    MalformedCase{"a rate just above the highest", "recordingSampleRate", "384001", "0"},
    MalformedCase{"the largest 32-bit rate", "recordingSampleRate", "4294967295", "0"},
    MalformedCase{"an indicator style that does not exist", "recordingIndicatorStyle", "2", "0"},
    MalformedCase{"a negative indicator style", "recordingIndicatorStyle", "-1", "0"},
    MalformedCase{"a colour beyond 32 bits", "recordingIndicatorColour", "4294967296", "4292896092"},
    MalformedCase{"a negative colour", "recordingIndicatorColour", "-1", "4292896092"},
    MalformedCase{"a modifier bit that does not exist", "hotkeyModifiers", "16", "6"},
    MalformedCase{"a lower-case key, which no chord carries", "hotkeyKey", "97", "82"},
    MalformedCase{"a key beyond any character", "hotkeyKey", "100000", "82"}));

// There is no expected value here, because the text saved must equal the text loaded.
struct InRangeCase {
    const char* key;
    const char* value;
};

class InRangeSetting : public AppSettingsTest, public testing::WithParamInterface<InRangeCase> {};

// The edges of every range are values the application uses as they stand.
TEST_P(InRangeSetting, IsKeptAsItStands)
{
    const InRangeCase& c = GetParam();
    // Both halves of the hotkey are stored, so neither the upgrade nor the completion of half a
    // chord changes anything around the value under test.
    Values values{{"capturePathMigrated", "1"}, {"hotkeyKey", "82"}, {"hotkeyModifiers", "6"}};
    values[c.key] = c.value;
    writeSettings(values);
    load();
    save();
    EXPECT_EQ(stored(c.key), c.value);
    // An accepted value must also pass without a warning; saving the right text alone would not
    // show that.
    EXPECT_EQ(log.count("Settings:"), 0) << c.key << " " << c.value;
}

// Together with the malformed cases these pin the limits from both sides: 16 is the least buffer
// and 15 is refused, 384000 the highest rate and 384001 refused. A rate of 0 is kept although it
// is below 8000, and a colour of 0 is a real value, not a missing one. Modifiers 15 has all four
// low bits set; the keys 48 and 90 are the characters 0 and Z.
INSTANTIATE_TEST_SUITE_P(Edges, InRangeSetting, testing::Values(
    InRangeCase{"bufferSize", "16"},
    InRangeCase{"bufferSize", "16384"},
    InRangeCase{"recordingSampleRate", "0"},
    InRangeCase{"recordingSampleRate", "8000"},
    InRangeCase{"recordingSampleRate", "384000"},
    InRangeCase{"recordingIndicatorStyle", "1"},
    InRangeCase{"recordingIndicatorColour", "0"},
    InRangeCase{"recordingIndicatorColour", "4294967295"},
    InRangeCase{"hotkeyModifiers", "15"},
    InRangeCase{"hotkeyKey", "48"},
    InRangeCase{"hotkeyKey", "90"}));

// `damage` receives the path where the settings file belongs. Its folder exists by then but
// nothing is at the path itself, so the function creates the bad entry. The lambdas below capture
// nothing, which lets them convert to this plain function pointer.
struct DamagedCase {
    const char* why;
    void (*damage)(const std::filesystem::path& file);
};

class DamagedSettingsFile : public AppSettingsTest, public testing::WithParamInterface<DamagedCase> {};

// A settings file that would crash or hang the parser is never parsed: it is set aside, kept for
// the user, and the run goes on with the defaults, saving them where the file was.
TEST_P(DamagedSettingsFile, IsSetAsideAndTheDefaultsAreUsed)
{
    const DamagedCase& c = GetParam();
    const std::filesystem::path path = settingsFileLocation().getFullPathName().toStdString();
    // The damage functions create their entry directly at the path and would fail without the
    // folder.
    std::filesystem::create_directories(path.parent_path());
    c.damage(path);
    load();
    EXPECT_EQ(state.bufferSize, 512) << c.why;
    EXPECT_EQ(state.hotkeyKey, 82) << c.why;
    EXPECT_EQ(log.count("Settings: " + path.string() + " is damaged"), 1) << c.why;
    int setAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        // Just the start of the name is compared, as the part after the dash is not fixed by this
        // test.
        setAside += entry.path().filename().string().starts_with("Quavermint.settings.damaged-") ? 1 : 0;
    }
    EXPECT_EQ(setAside, 1) << c.why << ": kept for the user";
    // 1024 differs from the default of 512, so finding it on disk proves that a new file was
    // written where the damaged entry had been.
    state.bufferSize = 1024;
    save();
    EXPECT_EQ(stored("bufferSize"), "1024") << c.why << ": the settings are kept where they belong";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedSettingsFile, testing::Values(
    DamagedCase{"300,000 nested elements", [](const std::filesystem::path& file) {
        std::ofstream out(file);
        out << "<?xml version=\"1.0\"?>\n<PROPERTIES>";
        // 300,000 times three characters is about 900,000 bytes, less than the megabyte of the
        // next case, so here it is the nesting and not the size that counts.
        for (int i = 0; i < 300000; ++i) {
            out << "<a>";
        }
    }},
    DamagedCase{"more than a megabyte", [](const std::filesystem::path& file) {
        std::ofstream out(file);
        // This is well-formed XML with a harmless shape; the two tags put it 25 bytes over
        // 1,048,576, so size is its one problem.
        out << "<PROPERTIES>" << std::string(1024 * 1024, ' ') << "</PROPERTIES>";
    }},
    DamagedCase{"a folder in its place", [](const std::filesystem::path& file) {
        std::filesystem::create_directory(file);
    }},
    DamagedCase{"a named pipe in its place, which would block the start", [](const std::filesystem::path& file) {
        ::mkfifo(file.c_str(), 0600);
    }}));

TEST_F(AppSettingsTest, ARelativeRecordingFolderReadsAsTheDefault)
{
    // A relative folder would depend on the directory the application was started from, so it is
    // replaced by the default and the log names the rejected text.
    writeSettings({{"capturePathMigrated", "1"}, {"recordingFolder", "takes"}});
    load();
    EXPECT_EQ(state.recordingFolder.getFullPathName().toStdString(), (home.path() / "Music" / "Quavermint").string());
    EXPECT_EQ(log.count("'recordingFolder' holds 'takes', which is not a full path"), 1);
}

TEST_F(AppSettingsTest, ReadsWellFormedValues)
{
    // Apart from the marker, each value differs from the default, so a setting that was not read
    // cannot pass by chance. "true" next to the "0" and "1" of the other switches shows that a
    // boolean may be stored as a word too.
    writeSettings({{"capturePathMigrated", "1"},
                   {"latencyMode", "2"},
                   {"bufferSize", "1024"},
                   {"feedbackProtection", "0"},
                   {"levelCompensation", "1"},
                   {"fpDisableWarningSuppressed", "1"},
                   {"recordingSampleRate", "96000"},
                   {"recordingBitDepth", "24"},
                   {"showOverlay", "true"},
                   {"recordingIndicatorStyle", "1"},
                   {"recordingIndicatorColour", "4278255360"},
                   {"daemonMode", "on-demand"},
                   {"recordingFolder", "/srv/takes"},
                   {"hotkeyModifiers", "10"},
                   {"hotkeyKey", "84"}});
    load();

    EXPECT_EQ(state.latencyMode, 2);
    EXPECT_EQ(state.bufferSize, 1024);
    EXPECT_FALSE(state.feedbackProtection);
    EXPECT_TRUE(state.levelCompensation);
    EXPECT_TRUE(state.fpDisableWarningSuppressed);
    EXPECT_EQ(state.recordingSampleRate, 96000u);
    EXPECT_EQ(state.recordingBitDepth, 24);
    EXPECT_TRUE(state.showOverlay);
    EXPECT_EQ(state.indicatorStyle, 1);
    // 4278255360 is 0xff000000 (4278190080) plus 0xff00 (65280).
    EXPECT_EQ(state.indicatorColour, 0xff00ff00u);
    EXPECT_EQ(state.daemonMode, "on-demand");
    EXPECT_EQ(state.recordingFolder.getFullPathName(), "/srv/takes");
    EXPECT_EQ(state.hotkeyModifiers, 10u);
    EXPECT_EQ(state.hotkeyKey, 84);
    EXPECT_EQ(log.count("Settings:"), 0) << "nothing malformed to warn about";
}

TEST_F(AppSettingsTest, SaveWritesEverySettingAndKeepsTheFilesOwnKeys)
{
    // The last three keys have no part in what is loaded into `state` here; they must outlive the
    // save. No hotkey is stored, so this load counts as an upgrade, which is where the modifiers 9
    // expected below come from.
    writeSettings({{"capturePathMigrated", "1"}, {"overlayX", "120"}, {"audioPermissionGranted", "1"},
                   {"funnel.first_launch_reported", "1"}});
    load();
    state.recordingSampleRate = 48000;
    state.recordingBitDepth = 16;
    state.indicatorColour = 0xfffefdfc; // above the signed 32-bit range
    state.daemonMode = "on-demand";
    state.recordingFolder = juce::File("/srv/takes");
    save();

    // Settings the test did not touch are expected with their defaults, so a save writes them out
    // too. The colour 0xfffefdfc is 4294901244 in decimal; a signed 32-bit conversion would make
    // it negative.
    const Values expected{{"latencyMode", "1"},
                          {"bufferSize", "512"},
                          {"feedbackProtection", "1"},
                          {"levelCompensation", "0"},
                          {"fpDisableWarningSuppressed", "0"},
                          {"recordingSampleRate", "48000"},
                          {"recordingBitDepth", "16"},
                          {"recordingFolder", "/srv/takes"},
                          {"showOverlay", "0"},
                          {"recordingIndicatorStyle", "0"},
                          {"recordingIndicatorColour", "4294901244"},
                          {"daemonMode", "on-demand"},
                          {"hotkeyModifiers", "9"},
                          {"hotkeyKey", "82"},
                          {"overlayX", "120"},
                          {"audioPermissionGranted", "1"},
                          {"funnel.first_launch_reported", "1"}};
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(stored(key.c_str()), value) << key;
    }

    // Reading the colour back into a fresh state shows that the large decimal number survives the
    // return trip as well.
    AppState next;
    auto reopened = openSettingsFile(settingsFileLocation());
    loadSettings(reopened.get(), next, nullptr, SettingsPlaces::standard());
    EXPECT_EQ(next.indicatorColour, 0xfffefdfcu);
}

TEST_F(AppSettingsTest, NoFileDoesNothing)
{
    loadSettings(nullptr, state, nullptr, SettingsPlaces::standard());
    saveSettings(nullptr, state, SettingsPlaces::standard());
    // The key keeps the 0 of a new AppState: without a file not even the default of 82 is applied.
    EXPECT_EQ(state.hotkeyKey, 0);
    EXPECT_FALSE(settingsFileLocation().exists());
    EXPECT_FALSE(std::filesystem::exists(sourceSelectionPath()));
}

TEST_F(AppSettingsTest, LegacyChosenAppsMoveIntoTheSharedSelection)
{
    // The old list has one application per line, an identifier and a name parted by a tab. The
    // first line has no tab, so its identifier doubles as the name; the blank line and the one
    // with nothing before the tab are dropped. That leaves the two entries expected below.
    writeSettings({{"capturePathMigrated", "1"},
                   {"chosenApps", "com.spotify.client\n  \n\tNo key\norg.videolan.vlc\tVLC media player\n"},
                   {"sourceChosenApps", "1"}});
    load();

    const std::vector<ChosenApp> expected{{"com.spotify.client", "com.spotify.client", 1.0f},
                                          {"org.videolan.vlc", "VLC media player", 1.0f}};
    EXPECT_EQ(loadSourceSelection().apps, expected);
    EXPECT_TRUE(loadSourceSelection().chosen);
    EXPECT_TRUE(state.chooseMode);
    EXPECT_EQ(state.chosenApps, expected);
    // The old keys are removed from disk once the shared selection holds their content.
    EXPECT_FALSE(stored("chosenApps").has_value());
    EXPECT_FALSE(stored("sourceChosenApps").has_value());
    EXPECT_EQ(log.count("Source: migrated 2 chosen app(s) to the shared selection file", spdlog::level::info), 1);
}

TEST_F(AppSettingsTest, LegacyChosenAppsStayWhenTheSharedSelectionCannotBeWritten)
{
    writeSettings({{"capturePathMigrated", "1"}, {"chosenApps", "com.spotify.client\tSpotify"}});
    std::filesystem::create_directories(sourceSelectionPath()); // a folder where the file should go
    load();

    // The failed write must not cost the user the list, so the old key stays and no migration is
    // logged.
    EXPECT_EQ(stored("chosenApps"), "com.spotify.client\tSpotify");
    EXPECT_EQ(log.count("Source: migrated"), 0);
}

TEST_F(AppSettingsTest, SourceComesFromTheSharedSelection)
{
    // The shared selection has to be saved before `load`, which is when it is copied into `state`.
    SourceSelection selection;
    selection.inputOn = true;
    selection.inputUid = "sim.mic";
    selection.inputName = "USB Microphone";
    selection.apps = {{"com.spotify.client", "Spotify", 0.5f}};
    ASSERT_TRUE(saveSourceSelection(selection));
    writeSettings({{"capturePathMigrated", "1"}});
    load();

    EXPECT_TRUE(state.inputOn);
    EXPECT_FALSE(state.inputMix);
    EXPECT_EQ(state.inputUid, "sim.mic");
    EXPECT_EQ(state.inputName, "USB Microphone");
    // `chosen` was left unset, so choosing is off, yet the list of applications is still loaded
    // and not discarded.
    EXPECT_FALSE(state.chooseMode);
    EXPECT_EQ(state.chosenApps, selection.apps);
}

// The service and the plug-in write the mixed input's offset, echo cancellation and gain into the
// shared selection; the application's save replaces only the source it owns.
TEST_F(AppSettingsTest, SavePreservesTheSelectionFieldsOthersOwn)
{
    load();
    // Written after the load, this stands for another process changing the shared file while the
    // application runs. A save that wrote back only what was loaded at the start would lose the
    // offset, the echo cancellation and the gain.
    SourceSelection written;
    written.mix = true;
    written.offsetMs = 12.5f;
    written.aec = true;
    written.inputGain = 0.25f;
    ASSERT_TRUE(saveSourceSelection(written));

    state.chooseMode = true;
    state.chosenApps = {{"com.spotify.client", "Spotify", 0.75f}};
    state.inputMix = true;
    state.inputUid = "sim.mic";
    state.inputName = "Mic";
    save();

    const SourceSelection saved = loadSourceSelection();
    EXPECT_TRUE(saved.chosen);
    EXPECT_EQ(saved.apps, state.chosenApps);
    EXPECT_TRUE(saved.mix);
    EXPECT_EQ(saved.inputUid, "sim.mic");
    EXPECT_FLOAT_EQ(saved.offsetMs, 12.5f);
    EXPECT_TRUE(saved.aec);
    EXPECT_FLOAT_EQ(saved.inputGain, 0.25f);
}

// An empty `expected` means that no preference may be stored for the output.
struct MigrationCase {
    const char* why;
    Values settings;
    std::uint32_t outputChannels;
    std::vector<CapturePathPreference> expected;
};

class CapturePathMigration : public AppSettingsTest, public testing::WithParamInterface<MigrationCase> {};

TEST_P(CapturePathMigration, TurnsOldMainOutputsOnlyIntoOnePairOnce)
{
    const MigrationCase& c = GetParam();
    // The simulated sound server offers a single output, and its channel count is what the cases
    // vary.
    auto world = test::SimWorldBuilder().output("Studio Interface", "sim.interface", c.outputChannels).build();
    writeSettings(c.settings);
    load(world.get());

    EXPECT_EQ(loadCapturePathPreferences(), c.expected) << c.why;
    // The marker is due in the cases that change nothing too, so the migration is considered once
    // and not at each start.
    EXPECT_EQ(stored("capturePathMigrated"), "1") << c.why;
    // The cases that store `levelCompensation` store it as "1", so the presence of the key doubles
    // as the expected value.
    EXPECT_EQ(state.levelCompensation, c.settings.count("levelCompensation") > 0) << "keeps its loaded value";
}

// A pair is stored when the old setting is on, the output has more than two channels and the
// marker is absent. Each of the last three cases breaks one of these conditions and expects no
// preference.
INSTANTIATE_TEST_SUITE_P(Outputs, CapturePathMigration, testing::Values(
    MigrationCase{"eight channels: one pair for that device", {{"levelCompensation", "1"}}, 8,
                  {{"sim.interface", 8, kCapturePathPair}}},
    MigrationCase{"stereo output: only the marker", {{"levelCompensation", "1"}}, 2, {}},
    MigrationCase{"level compensation off: only the marker", {{"bufferSize", "512"}}, 8, {}},
    MigrationCase{"already migrated: nothing",
                  {{"levelCompensation", "1"}, {"capturePathMigrated", "1"}}, 8, {}}));

TEST_F(AppSettingsTest, CapturePathMigrationWithoutADefaultOutputEndsQuietly)
{
    // A world with just an input leaves the migration no output to store a preference for.
    auto world = test::SimWorldBuilder().input("Mic", "sim.mic").build();
    writeSettings({{"levelCompensation", "1"}});
    load(world.get());

    EXPECT_TRUE(loadCapturePathPreferences().empty());
    EXPECT_EQ(stored("capturePathMigrated"), "1") << "never retried";
    EXPECT_EQ(log.count("Capture path:"), 0);
}

TEST_F(AppSettingsTest, CapturePathMigrationLogsWhatItDid)
{
    // Six channels are migrated as well as eight, and the log line carries the actual count.
    auto world = test::SimWorldBuilder().output("Studio Interface", "sim.interface", 6).build();
    writeSettings({{"levelCompensation", "1"}});
    load(world.get());

    EXPECT_EQ(log.count("Capture path: migrated the old 'main outputs only' setting to 'one output pair' for "
                        "'sim.interface' (6 ch)",
                        spdlog::level::info),
              1);
}

} // namespace
} // namespace quavermint
