/*
 * Checks the text that keeps the chosen audio sources, and the file handling around it. The first
 * line is the mode, a tab-led line holds the input device with its options, and the other lines
 * hold one app each with key, name and gain. Two tables test the text alone, as parsing and
 * formatting need no file; the later tests go through a temporary folder or home. Out-of-range
 * values are normalised on both ways, so a selection need not read back equal: an app gain of 1.5
 * is saved without a column and loads as 1.
 */
#include "core/util/SourceSelection.h"

#include "support/CaseName.h"
#include "support/FileText.h"
#include "support/ScopedCommaLocale.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

// Fields not named here keep their defaults, so an expected value states just what its case is
// about. Cases in system mode that still list apps pass false for chosen.
SourceSelection withApps(std::vector<ChosenApp> apps, bool chosen = true) {
    SourceSelection s;
    s.chosen = chosen;
    s.apps = std::move(apps);
    return s;
}

// Two chosen apps, the first at half level, the default input mixed in with echo cancellation.
SourceSelection documentedExample() {
    SourceSelection s = withApps({{"com.spotify.client", "Spotify", 0.5f}, {"org.mozilla.firefox", "Firefox", 1.0f}});
    s.mix = true;
    s.aec = true;
    return s;
}
// The input line has three tabs before mix because uid and name are empty but keep their places.
// Firefox has no gain column since its gain is 1.
constexpr const char* kDocumentedExampleText =
    "chosen\n"
    "\tinput\t\t\tmix\taec\n"
    "com.spotify.client\tSpotify\t0.5000\n"
    "org.mozilla.firefox\tFirefox\n";

// ---- loading -----------------------------------------------------------------------------------

struct LoadCase {
    const char* why;
    const char* text;
    SourceSelection expected;
};

class SourceSelectionLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(SourceSelectionLoad, ReadsTheFileAsDocumented) {
    const LoadCase& c = GetParam();
    // Compares the whole selection, so a case also fails when a line changes a field that it
    // should leave alone.
    EXPECT_EQ(parseSourceSelection(c.text), c.expected) << c.why;
}

// inputOn follows the mode word: it is true for input, and false where an input line merely stands
// under system. mix stays off, also for the case whose line asks for it in input mode.
SourceSelection inputSelection(std::string uid, std::string name, bool inputOn) {
    SourceSelection s;
    s.inputUid = std::move(uid);
    s.inputName = std::move(name);
    s.inputOn = inputOn;
    return s;
}

// Sets gain and offset and leaves mix off, as the lines of these cases carry no mix option. The
// value that a case does not test is passed as its default, 1 for the gain or 0 for the offset.
SourceSelection mixedWith(float gain, float offset) {
    SourceSelection s;
    s.inputGain = gain;
    s.offsetMs = offset;
    return s;
}

// A bad value costs just itself and falls back to its default. Input gains outside 0 to 1 go to
// full level and not to the nearest bound, so -0.1 gives 1, whereas an exact 0 is kept because it
// mutes. An app without a key is dropped, and chosen with no app left turns into system audio.
// Surrounding blanks are trimmed from names and keys, but the word input must follow its tab
// directly.
INSTANTIATE_TEST_SUITE_P(Table, SourceSelectionLoad, testing::Values(
    LoadCase{"empty file: system audio, gain 1, offset 0", "", SourceSelection{}},
    LoadCase{"only a line feed", "\n", SourceSelection{}},
    LoadCase{"unknown mode word is system", "everything\ncom.a\tA\n", withApps({{"com.a", "A", 1.0f}}, false)},
    LoadCase{"chosen without apps is not chosen", "chosen\n", SourceSelection{}},
    LoadCase{"mode line is trimmed, CRLF ends are trimmed off fields", "  chosen\r\ncom.a\tA\r\n",
             withApps({{"com.a", "A", 1.0f}})},
    LoadCase{"input mode drops mix", "input\n\tinput\tuid-1\tUSB Mic\tmix\n", inputSelection("uid-1", "USB Mic", true)},
    LoadCase{"input line fields are trimmed", "system\n\tinput\t uid \t Mic \n", inputSelection("uid", "Mic", false)},
    LoadCase{"input line without uid or name", "system\n\tinput\n", SourceSelection{}},
    LoadCase{"input gain above 1 is full level", "system\n\tinput\t\t\tgain=1.7\n", SourceSelection{}},
    LoadCase{"input gain within range", "system\n\tinput\t\t\tgain=0.25\n", mixedWith(0.25f, 0.0f)},
    LoadCase{"input gain that is no number", "system\n\tinput\t\t\tgain=loud\n", SourceSelection{}},
    LoadCase{"negative input gain is full level", "system\n\tinput\t\t\tgain=-0.1\n", SourceSelection{}},
    LoadCase{"input gain NaN is full level, never a NaN gain", "system\n\tinput\t\t\tgain=nan\n", SourceSelection{}},
    LoadCase{"offset with trailing text", "system\n\tinput\t\t\toffset=12.5ms\n", mixedWith(1.0f, 12.5f)},
    LoadCase{"negative offset", "system\n\tinput\t\t\toffset=-3\n", mixedWith(1.0f, -3.0f)},
    LoadCase{"offset that is no number", "system\n\tinput\t\t\toffset=soon\n", SourceSelection{}},
    LoadCase{"unknown options are ignored", "system\n\tinput\t\t\tloud\tgain\n", SourceSelection{}},
    LoadCase{"tab-led line of another kind is ignored", "system\n\toutput\tuid\tName\tmix\n", SourceSelection{}},
    LoadCase{"first field must be exactly input", "system\n\t input\tuid\n", SourceSelection{}},
    LoadCase{"app line without tabs: whole trimmed line is key and name", "system\n  com.a.b  \n",
             withApps({{"com.a.b", "com.a.b", 1.0f}}, false)},
    LoadCase{"space then tab: empty key, nothing loads", "chosen\n \tName\t0.5\n", SourceSelection{}},
    LoadCase{"empty name becomes the key", "chosen\ncom.a\t\t0.3\n", withApps({{"com.a", "com.a", 0.3f}})},
    LoadCase{"app gain above 1 is full level", "chosen\ncom.a\tA\t2\n", withApps({{"com.a", "A", 1.0f}})},
    LoadCase{"app gain that is no number is full level", "chosen\ncom.a\tA\tx\n", withApps({{"com.a", "A", 1.0f}})},
    LoadCase{"app gain: number at the start of the trimmed rest", "chosen\ncom.a\tA\t 0.25\textra\n",
             withApps({{"com.a", "A", 0.25f}})},
    LoadCase{"gain of zero is kept", "chosen\ncom.a\tA\t0\n", withApps({{"com.a", "A", 0.0f}})},
    LoadCase{"empty lines are skipped", "chosen\n\ncom.a\tA\n\n", withApps({{"com.a", "A", 1.0f}})},
    LoadCase{"last line without line feed", "chosen\ncom.a\tA", withApps({{"com.a", "A", 1.0f}})}),
    test::caseName<LoadCase>);

TEST(SourceSelectionFile, MissingFileLoadsSystemAudioDefaults) {
    test::TempDir dir{"qm-selection"};
    // The folder above is missing as well, which must not matter for loading.
    const SourceSelection loaded = loadSourceSelection(dir / "absent" / "source-selection");
    EXPECT_EQ(loaded, SourceSelection{});
    // The fields are checked one by one as well, because comparing with SourceSelection{} would
    // not notice a change to the defaults themselves.
    EXPECT_FALSE(loaded.chosen);
    EXPECT_TRUE(loaded.apps.empty());
    EXPECT_FALSE(loaded.inputOn);
    EXPECT_EQ(loaded.inputGain, 1.0f);
    EXPECT_EQ(loaded.offsetMs, 0.0f);
}

TEST(SourceSelectionFile, AFolderInThePlaceOfTheFileLoadsTheDefaults) {
    test::TempDir dir{"qm-selection"};
    // On Linux a folder can be opened for reading although reading from it fails, so a successful
    // open is not enough to go by.
    fs::create_directories(dir / "source-selection");
    EXPECT_EQ(loadSourceSelection(dir / "source-selection"), SourceSelection{});
}

// ---- saving ------------------------------------------------------------------------------------

struct SaveCase {
    const char* why;
    SourceSelection selection;
    const char* text;
};

class SourceSelectionSave : public testing::TestWithParam<SaveCase> {};

TEST_P(SourceSelectionSave, WritesTheDocumentedLines) {
    const SaveCase& c = GetParam();
    EXPECT_EQ(formatSourceSelection(c.selection), c.text) << c.why;
}

// Sets mix although the mode will be input, to show that the saver leaves the option out there and
// still writes the gain.
SourceSelection inputOnWithMix() {
    SourceSelection s = inputSelection("uid", "Mic", true);
    s.mix = true;
    s.inputGain = 0.5f;
    return s;
}

// Name, echo cancellation and offset do not bring about an input line by themselves, so all three
// are lost on saving. It takes inputOn, mix or a uid to have the line written.
SourceSelection noInputLineDespiteOptions() {
    SourceSelection s;
    s.inputName = "Mic";
    s.aec = true;
    s.offsetMs = 20.0f;
    return s;
}

// mix has to be on, since an offset alone would not be written.
SourceSelection mixWithOffset(float offset) {
    SourceSelection s;
    s.mix = true;
    s.offsetMs = offset;
    return s;
}

// Gains have four decimals and are left out from 1 upwards, so 1.5 has no column, while -0.2 is
// raised to 0.0000. Offsets use the short form with six significant digits, so 0.1234567 becomes
// 0.123457. Each tab or line break inside a name turns into one blank, which is why the name
// ending in a carriage return leaves a blank at the end of its line. An empty input name still
// gets its tab, so that options would keep their place.
INSTANTIATE_TEST_SUITE_P(Table, SourceSelectionSave, testing::Values(
    SaveCase{"the documented example", documentedExample(), kDocumentedExampleText},
    SaveCase{"defaults", SourceSelection{}, "system\n"},
    SaveCase{"chosen without apps is system", withApps({}), "system\n"},
    SaveCase{"apps kept but not chosen", withApps({{"com.a", "A", 1.0f}}, false), "system\ncom.a\tA\n"},
    SaveCase{"gain exactly 1 has no column", withApps({{"com.a", "A", 1.0f}}), "chosen\ncom.a\tA\n"},
    SaveCase{"gain above 1 has no column", withApps({{"com.a", "A", 1.5f}}), "chosen\ncom.a\tA\n"},
    SaveCase{"negative gain is written as zero", withApps({{"com.a", "A", -0.2f}}), "chosen\ncom.a\tA\t0.0000\n"},
    SaveCase{"empty name writes the key twice", withApps({{"com.a", "", 1.0f}}), "chosen\ncom.a\tcom.a\n"},
    SaveCase{"app with an empty key is dropped", withApps({{"", "Ghost", 0.5f}, {"com.b", "B", 1.0f}}),
             "chosen\ncom.b\tB\n"},
    SaveCase{"input alone: no mix option, input gain", inputOnWithMix(), "input\n\tinput\tuid\tMic\tgain=0.5000\n"},
    SaveCase{"no input line without inputOn, mix or uid", noInputLineDespiteOptions(), "system\n"},
    SaveCase{"uid alone brings the input line", inputSelection("uid", "", false), "system\n\tinput\tuid\t\n"},
    SaveCase{"offset in short notation", mixWithOffset(12.5f), "system\n\tinput\t\t\tmix\toffset=12.5\n"},
    SaveCase{"whole negative offset", mixWithOffset(-3.0f), "system\n\tinput\t\t\tmix\toffset=-3\n"},
    SaveCase{"offset to six significant digits", mixWithOffset(0.1234567f), "system\n\tinput\t\t\tmix\toffset=0.123457\n"},
    SaveCase{"tabs and line breaks in names become blanks",
             withApps({{"com.a\tx", "Evil\tName\nsystem\r", 1.0f}}), "chosen\ncom.a x\tEvil Name system \n"}),
    test::caseName<SaveCase>);

TEST(SourceSelectionFile, DocumentedExampleRoundTrips) {
    test::ScopedHome home;
    const fs::path file = home.path() / "Library" / "Application Support" / "Quavermint" / "source-selection";
    ASSERT_TRUE(saveSourceSelection(documentedExample(), file)) << "creates the missing folders";
    EXPECT_EQ(test::readFile(file), kDocumentedExampleText);
    // Equal because 0.5 and 1 survive being written with four decimals; a gain of 0.12345 would
    // come back rounded.
    EXPECT_EQ(loadSourceSelection(file), documentedExample());
}

TEST(SourceSelectionFile, LivesInTheApplicationSupportFolder) {
    // The calls below name no file and go to the home folder, so without this the test would work
    // on the real settings of the user who runs it.
    test::ScopedHome home;
    const fs::path expected = home.path() / "Library" / "Application Support" / "Quavermint" / "source-selection";
    EXPECT_EQ(sourceSelectionPath(), expected);
    EXPECT_EQ(loadSourceSelection(), SourceSelection{});
    ASSERT_TRUE(saveSourceSelection(documentedExample()));
    EXPECT_EQ(test::readFile(expected), kDocumentedExampleText);
    EXPECT_EQ(loadSourceSelection(), documentedExample());
}

TEST(SourceSelectionFile, NamesWithTabsAndLineBreaksCannotAddAppsOrFields) {
    test::TempDir dir{"qm-selection"};
    const fs::path file = dir / "source-selection";
    // Written as it stands, this name would put Columns into the gain field, end the line and
    // start a second app called com.evil.
    SourceSelection s = withApps({{"com.a", "Two\tColumns\ncom.evil\tEvil", 0.5f}});
    // Brings about the input line, as there is no uid and inputOn is off. Without it the input
    // name would not be saved and its check below could not pass.
    s.mix = true;
    s.inputName = "Mic\tmix\naec";
    ASSERT_TRUE(saveSourceSelection(s, file));

    const SourceSelection loaded = loadSourceSelection(file);
    ASSERT_EQ(loaded.apps.size(), 1u);
    EXPECT_EQ(loaded.apps[0].name, "Two Columns com.evil Evil");
    EXPECT_EQ(loaded.apps[0].gain, 0.5f);
    EXPECT_EQ(loaded.inputName, "Mic mix aec");
    EXPECT_FALSE(loaded.aec);
}

TEST(SourceSelectionFile, ReplacesTheWholeFile) {
    test::TempDir dir{"qm-selection"};
    const fs::path file = dir / "source-selection";
    // Longer than the new content, so writing over the old text without cutting it off would leave
    // app lines behind.
    test::writeFile(file, "chosen\ncom.old\tOld\ncom.older\tOlder\ncom.oldest\tOldest\n");
    ASSERT_TRUE(saveSourceSelection(SourceSelection{}, file));
    EXPECT_EQ(test::readFile(file), "system\n");
}

TEST(SourceSelectionFile, FailedRenameReturnsFalseAndLeavesNoTemporary) {
    test::TempDir dir{"qm-selection"};
    // A non-empty folder where the file should be: the rename over it fails.
    const fs::path file = dir / "source-selection";
    fs::create_directories(file / "blocker");

    EXPECT_FALSE(saveSourceSelection(documentedExample(), file));
    std::vector<std::string> names;
    // Lists the folder instead of looking for one name, so a leftover temporary is found whatever
    // it is called.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"source-selection"});
    EXPECT_TRUE(fs::is_directory(file));
}

TEST(SourceSelectionFile, NumbersIgnoreACommaDecimalLocale) {
    test::TempDir dir{"qm-selection"};
    const fs::path file = dir / "source-selection";
    SourceSelection s = withApps({{"com.a", "A", 0.5f}});
    s.mix = true;
    s.offsetMs = 12.5f;
    s.inputGain = 0.25f;

    // Stays in force for both saving and loading, so a decimal comma would show up on either way.
    test::ScopedCommaLocale comma;
    if (comma.cLocaleName().empty()) {
        std::cerr << "note: no comma-decimal C locale installed; only the C++ global locale uses a comma\n";
    }
    ASSERT_TRUE(saveSourceSelection(s, file));
    // The options stand in the order mix, offset, gain, which does not depend on the order in
    // which the fields were set above. The input line comes before the apps.
    EXPECT_EQ(test::readFile(file), "chosen\n\tinput\t\t\tmix\toffset=12.5\tgain=0.2500\ncom.a\tA\t0.5000\n");
    EXPECT_EQ(loadSourceSelection(file), s) << "a gain of 0.5000 must not read as 0 (a muted app)";
}

// Writers in several processes (and threads) save at once; a reader must only ever see one of the
// complete files, and no temporary may be left behind.
TEST(SourceSelectionFile, ConcurrentWritersNeverTearTheFileOrLeaveTemporaries) {
    test::TempDir dir{"qm-selection"};
    const fs::path file = dir / "source-selection";
    const SourceSelection first = documentedExample();
    SourceSelection second = withApps({{"com.other", "Other", 0.75f}}, false);
    // second differs from first in mode, input and apps, so a mixture of the two files would equal
    // neither of them.
    second.inputOn = true;
    second.inputUid = "mic";
    // The file must exist before the reader starts; an early load would otherwise give the
    // defaults and be counted as torn.
    ASSERT_TRUE(saveSourceSelection(first, file));
    // Makes sure that second survives being written and read. If it did not, the reader would
    // count complete files as torn.
    ASSERT_EQ(parseSourceSelection(formatSourceSelection(second)), second);

    // Atomic because both writers add to it. The count is checked after the threads have ended.
    std::atomic<int> failedSaves{0};
    std::atomic<bool> writing{true};
    auto writer = [&](const SourceSelection& s) {
        for (int i = 0; i < 200; ++i) {
            if (!saveSourceSelection(s, file)) {
                ++failedSaves;
            }
        }
    };
    // A plain int is enough: just the reader thread changes it, and it is read here after that
    // thread has been joined.
    int torn = 0;
    std::thread reader([&] {
        while (writing.load()) {
            const SourceSelection seen = loadSourceSelection(file);
            // Defaults from a load that found no file count as torn too, so the name must never be
            // vacant while a save replaces the file.
            if (!(seen == first) && !(seen == second)) {
                ++torn;
            }
        }
    });
    std::thread a(writer, first);
    std::thread b(writer, second);
    a.join();
    b.join();
    // Cleared once both writers have ended, so the reader keeps loading through all of their
    // saves. Joining the reader before this line would wait for ever, as its loop ends only with
    // the flag.
    writing = false;
    reader.join();

    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_EQ(torn, 0);
    // A temporary left by one of the 401 saves, the first one and 200 from each writer, would
    // raise the count above 1.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "only the file itself remains";
}

} // namespace
} // namespace quavermint
