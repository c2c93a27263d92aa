/*
 * Drives SessionTakes against real files in a temporary folder and compares the list, the disk and
 * the listener's callbacks after each step. The fixture is itself the listener: it logs the id of
 * a selected take, or 0 for a cleared selection, in shown, and the new path of a moved selected
 * take in movedTo. Tests begin with record(), which stages a file and hands it to addFinishedTake.
 * Later calls address a take by its index, while shown and ids() hold ids, so in a fresh list
 * index 0 is id 1.
 */
#include "app/vst/takes/SessionTakes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

// Four bytes do for a take here, because the tests look at names and existence and not at audio.
// The stream is a temporary, so the file is flushed and closed before the function returns.
void writeRiffStub(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "RIFF";
}

class SessionTakesTest : public testing::Test, public SessionTakes::Listener {
protected:
    void takeSelected(const TakeEntry& take) override { shown.push_back(take.id); }
    // Ids start at 1 in these tests, so 0 cannot be mistaken for a take.
    void selectionCleared() override { shown.push_back(0); }
    void selectedTakeMoved(const fs::path& file) override { movedTo = file; }

    // A take as the recorder leaves it in the staging folder, then finished.
    fs::path record(const std::string& stem)
    {
        const fs::path staged = folders.takeStagingFolder() / (stem + ".wav");
        writeRiffStub(staged);
        list.addFinishedTake(staged, 7.5, TakeInfo{}, -1.0, -1.0);
        // The path comes from the list and not from staged, since finishing moves the file and may
        // number its name. The newest take is the last entry.
        return list.takes().back().file;
    }

    std::vector<std::int32_t> ids() const
    {
        std::vector<std::int32_t> out;
        for (const TakeEntry& e : list.takes()) {
            out.push_back(e.id);
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse: folders needs the temporary path,
    // and list needs folders. Moving list above either would hand it something not yet built.
    test::TempDir appSupport{"qm-appsupport"};
    TakeFolders folders{appSupport.path()};
    bool recording = false;
    // The lambda reads the flag at each call, so a test can switch recording on halfway through.
    SessionTakes list{folders, *this, [this] { return recording; }};
    std::vector<std::int32_t> shown; // take ids shown, 0 for a cleared selection
    fs::path movedTo;
};

TEST_F(SessionTakesTest, AFinishedTakeMovesIntoTheRecordingsFolderAndIsSelected)
{
    const fs::path first = record("take-20261216-101500");
    // The same stem twice, as when two takes start within one second: the first file already sits
    // in Recordings, so the second gets "(2)".
    const fs::path second = record("take-20261216-101500");
    EXPECT_EQ(first, appSupport / "Recordings" / "take-20261216-101500.wav");
    EXPECT_EQ(second, appSupport / "Recordings" / "take-20261216-101500(2).wav");
    EXPECT_TRUE(fs::exists(first));
    // An empty staging folder shows that both files were moved and not copied.
    EXPECT_TRUE(fs::is_empty(folders.takeStagingFolder()));
    EXPECT_EQ(ids(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(list.nextTakeId(), 3);
    EXPECT_EQ(list.selectedIndex(), 1);
    // Each take was selected as it finished, without a call to selectTake.
    EXPECT_EQ(shown, (std::vector<std::int32_t>{1, 2}));
    EXPECT_DOUBLE_EQ(list.takes()[0].lengthSeconds, 7.5);
}

TEST_F(SessionTakesTest, NothingIsSelectedWhileRecording)
{
    record("take-a");
    recording = true;
    list.selectTake(0);
    list.clearList();
    // The one entry comes from record(), which ran before the flag was set. A selection or a
    // cleared list would have added a second.
    EXPECT_EQ(shown.size(), 1U);
    EXPECT_TRUE(list.takes()[0].listed);
}

TEST_F(SessionTakesTest, RenamingMovesSideFilesAndNumbersClashes)
{
    const fs::path a = record("take-A");
    record("take-B");
    record("take-C");
    // Side files carry the whole file name plus their own ending, "take-A.wav.asd", so they have
    // to be renamed along with the take.
    writeRiffStub(fs::path(a.string() + ".asd"));
    writeRiffStub(fs::path(a.string() + ".peak"));
    const fs::path recordings = a.parent_path();

    // Recording left the third take selected. The first must be selected before the rename, or
    // selectedTakeMoved would not report its new path.
    list.selectTake(0);
    EXPECT_TRUE(list.renameTake(0, "My Take"));
    EXPECT_EQ(list.takes()[0].file, recordings / "My Take.wav");
    EXPECT_TRUE(fs::exists(recordings / "My Take.wav.asd"));
    EXPECT_TRUE(fs::exists(recordings / "My Take.wav.peak"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(a.string() + ".asd"));
    EXPECT_EQ(movedTo, recordings / "My Take.wav") << "the selected take's waveform follows its file";

    EXPECT_TRUE(list.renameTake(1, "My Take"));
    EXPECT_EQ(list.takes()[1].file, recordings / "My Take2.wav");
    // Trimming gives the name the take already has. If its own file counted as a clash, the take
    // would be numbered against itself.
    EXPECT_TRUE(list.renameTake(0, "  My Take  ")) << "the same name again changes nothing";
    EXPECT_EQ(list.takes()[0].file, recordings / "My Take.wav");

    // This clash comes from a file that is in no list, so the disk decides. The stem ends in a
    // digit, hence "Take 1_2": a bare 2 would read as "Take 12".
    writeRiffStub(recordings / "Take 1.wav");
    EXPECT_TRUE(list.renameTake(2, "Take 1"));
    EXPECT_EQ(list.takes()[2].file, recordings / "Take 1_2.wav");
}

TEST_F(SessionTakesTest, RenamingOntoATakenNameWithAHugeCounterNumbersItAfresh)
{
    record("take-A");
    record("take-B");
    const fs::path recordings = list.takes()[0].file.parent_path();
    // The first number has 20 digits and does not fit in 64 bits; the second is the largest signed
    // 64-bit value, where adding one would overflow. Neither is counted on: the whole name stays
    // and "(2)" is added.
    for (const std::string name : {"x(99999999999999999999)", "x(9223372036854775807)"}) {
        writeRiffStub(recordings / (name + ".wav"));
        EXPECT_TRUE(list.renameTake(0, name)) << name;
        EXPECT_EQ(list.takes()[0].file, recordings / (name + "(2).wav")) << name;
        EXPECT_TRUE(fs::exists(recordings / (name + ".wav"))) << "the other file stays: " << name;
    }
}

TEST_F(SessionTakesTest, RenamingToNothingOrADraggedOutTakeKeepsTheFile)
{
    const fs::path a = record("take-A");
    const fs::path b = record("take-B");
    // Spaces trim to an empty name, which is refused before either the display name or the file
    // changes.
    EXPECT_FALSE(list.renameTake(0, "   "));
    EXPECT_EQ(list.takes()[0].displayName, "");
    EXPECT_EQ(list.takes()[0].file, a);

    // Here 2 marks a take dragged out to the workstation and 1 a saved one. Only the first of
    // these pins the file name.
    EXPECT_EQ(list.markTakeUsed(1, 2), b);
    EXPECT_FALSE(list.renameTake(1, "Chorus")) << "the workstation knows the take by its file name";
    // False means that the file kept its name, not that nothing changed: the list still shows the
    // new display name.
    EXPECT_EQ(list.takes()[1].displayName, "Chorus");
    EXPECT_EQ(list.takes()[1].file, b);

    EXPECT_EQ(list.markTakeUsed(0, 1), a);
    EXPECT_TRUE(list.renameTake(0, "Verse")) << "a saved take is renamed";
    EXPECT_FALSE(list.renameTake(7, "x"));

    // Once the file has gone from disk, the entry stays but its path comes back empty, so callers
    // must check for an empty path.
    fs::remove(list.takes()[0].file);
    EXPECT_FALSE(list.renameTake(0, "Gone"));
    EXPECT_EQ(list.takeFile(0), fs::path());
    EXPECT_EQ(list.markTakeUsed(0, 1), fs::path());
}

TEST_F(SessionTakesTest, RenamingNeverLeavesTheTakesFolder)
{
    const fs::path a = record("take-A");
    const std::string longName(100, 'n');
    // The dots and the slash are dropped from the file name, so the result stays beside the old
    // file.
    EXPECT_TRUE(list.renameTake(0, "../x"));
    EXPECT_EQ(list.takes()[0].file, a.parent_path() / "x.wav");
    EXPECT_TRUE(list.renameTake(0, longName));
    EXPECT_EQ(list.takes()[0].displayName, std::string(80, 'n'));
    EXPECT_EQ(list.takes()[0].file, a.parent_path() / (std::string(80, 'n') + ".wav"));
}

TEST_F(SessionTakesTest, DeletingTheSelectedLastTakeSelectsTheNewLast)
{
    record("take-1");
    record("take-2");
    const fs::path third = record("take-3");
    list.deleteTake(2);
    // Index 2 no longer exists, so the selection falls to index 1, which is id 2.
    EXPECT_EQ(list.selectedIndex(), 1);
    EXPECT_EQ(shown.back(), 2);
    EXPECT_TRUE(fs::exists(third)) << "held for undo";
    list.commitPendingDelete();
    EXPECT_FALSE(fs::exists(third));
}

TEST_F(SessionTakesTest, DeletingTheSelectedTakeOfAClearedListLeavesNoSelection)
{
    record("take-1");
    record("take-2");
    list.clearList();
    list.addFinishedTake([this] {
        const fs::path staged = folders.takeStagingFolder() / "take-3.wav";
        writeRiffStub(staged);
        return staged;
    }(), 7.0, TakeInfo{}, -1, -1);
    // The cleared takes keep their places, which is why the new one has index 2. With no listed
    // take left to fall back on, the selection becomes -1 and the listener gets a clear.
    list.deleteTake(2);
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(shown.back(), 0);
}

TEST_F(SessionTakesTest, UndoPutsTheTakeBackAndSelectsIt)
{
    record("take-1");
    record("take-2");
    record("take-3");
    list.selectTake(2);
    list.deleteTake(0);
    // Take 3 was selected at index 2 and slides to index 1 when index 0 goes.
    EXPECT_EQ(list.selectedIndex(), 1) << "the selection follows its take";
    EXPECT_TRUE(list.undoDelete());
    EXPECT_EQ(ids(), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_FALSE(list.undoDelete()) << "one step only";
}

TEST_F(SessionTakesTest, ASecondDeleteCommitsTheFirst)
{
    const fs::path first = record("take-1");
    const fs::path second = record("take-2");
    record("take-3");
    list.deleteTake(0);
    // The same index names another take now: take-2 moved up to 0. Only one delete can be pending,
    // so this call removes take-1's file for good and holds take-2 for undo.
    list.deleteTake(0);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(list.undoDelete());
    EXPECT_EQ(ids(), (std::vector<std::int32_t>{2, 3}));
    EXPECT_FALSE(list.undoDelete());
}

TEST_F(SessionTakesTest, ClosingWithTheOptionDeletesOnlyUnusedTakes)
{
    const fs::path saved = record("take-saved");
    const fs::path dragged = record("take-dragged");
    const fs::path unused = record("take-unused");
    writeRiffStub(fs::path(unused.string() + ".reapeaks"));
    const fs::path hidden = record("take-hidden");
    list.markTakeUsed(0, 1);
    list.markTakeUsed(1, 2);
    // Clearing hides all four takes, so being listed cannot be what spares the saved and the
    // dragged one at closing.
    list.clearList();
    list.close(true);
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_TRUE(fs::exists(dragged));
    EXPECT_FALSE(fs::exists(unused));
    EXPECT_FALSE(fs::exists(unused.string() + ".reapeaks"));
    EXPECT_FALSE(fs::exists(hidden)) << "cleared from the list but never used";
}

TEST_F(SessionTakesTest, ClosingWithoutTheOptionOnlyCommitsADelete)
{
    const fs::path kept = record("take-1");
    const fs::path deleted = record("take-2");
    list.deleteTake(1);
    // Closing ends the chance to undo, so the pending delete is carried out even with the option
    // off. The unused first take stays.
    list.close(false);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(deleted));
}

} // namespace
} // namespace quavermint
