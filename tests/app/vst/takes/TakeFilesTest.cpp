/*
 * Checks where takes are stored, which files clean-up and deletion may touch, and how the size of
 * a folder is measured. TakeFolders finds the recordings folder through a marker file, with a
 * default as fallback, and keeps the staging folder inside it. Clean-up gets the current time as
 * an argument and tests set file times by hand, so nothing has to wait for hours. The scanner
 * tests use a second thread: request() starts a measurement and takeResult() is polled until it
 * yields a value.
 */
#include "app/vst/takes/FolderSizeScanner.h"
#include "app/vst/takes/TakeFiles.h"
#include "app/vst/takes/TakeFolders.h"
#include "support/CaseName.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <string>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

// The size is exact, since the folder size test adds these bytes up. Parent folders are created
// first because an ofstream does not create them.
void writeFile(const fs::path& p, std::size_t bytes = 10)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(bytes, 'x');
}

// Reads everything including white space, so a stray line end after a path would make a comparison
// fail.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TakeFoldersTest : public testing::Test {
protected:
    test::TempDir appSupport{"qm-appsupport"};
    TakeFolders folders{appSupport.path()};
};

TEST_F(TakeFoldersTest, WithoutAMarkerTakesGoToTheDefaultFolder)
{
    // Asking for the path also creates the folder, as the next line shows; the same goes for the
    // staging folder below.
    EXPECT_EQ(folders.recordingsFolder(), appSupport / "Recordings");
    EXPECT_TRUE(fs::is_directory(appSupport / "Recordings"));
    EXPECT_EQ(folders.takeStagingFolder(), appSupport / "Recordings" / ".quavermint-tmp");
    EXPECT_TRUE(fs::is_directory(appSupport / "Recordings" / ".quavermint-tmp"));
}

struct MarkerCase {
    const char* why;
    std::string content; // "@" stands for a temporary folder
    bool chosen;
};
// TakeFoldersTest already brings in testing::Test, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class RecordingsMarker : public TakeFoldersTest, public testing::WithParamInterface<MarkerCase> {};

TEST_P(RecordingsMarker, NamesTheFolderOnlyWithAnAbsolutePathThatIsOrCanBeAFolder)
{
    const MarkerCase& c = GetParam();
    test::TempDir elsewhere("qm-chosen");
    std::string content = c.content;
    // The temporary folder's path is known only at run time, so the table holds a placeholder that
    // is swapped here.
    if (const std::size_t at = content.find('@'); at != std::string::npos) {
        content.replace(at, 1, elsewhere.str());
    }
    writeFile(appSupport / "placeholder");
    std::ofstream(folders.recordingsFolderMarker()) << content;
    const fs::path folder = folders.recordingsFolder();
    if (c.chosen) {
        // With 0 as the position, rfind matches at the very start or not at all. A prefix is
        // compared because one row names a folder below the temporary one.
        EXPECT_EQ(folder.string().rfind(elsewhere.str(), 0), 0U) << c.why;
        EXPECT_TRUE(fs::is_directory(folder)) << c.why;
    } else {
        EXPECT_EQ(folder, appSupport / "Recordings") << c.why;
    }
}

// The last two rows count on a Linux file system: /proc takes no new folders, and /etc/hostname is
// expected to be an ordinary file.
INSTANTIATE_TEST_SUITE_P(Markers, RecordingsMarker, testing::Values(
    MarkerCase{"an existing folder", "@", true},
    MarkerCase{"white space around it is ignored", "  @\r\n", true},
    MarkerCase{"a missing folder is created", "@/new/takes", true},
    MarkerCase{"only white space", " \r\n\t", false},
    MarkerCase{"a relative path", "Music/takes", false},
    MarkerCase{"a folder that cannot be created", "/proc/qm-no-such/takes", false},
    MarkerCase{"a file, not a folder", "/etc/hostname", false}));

TEST_F(TakeFoldersTest, ChoosingAFolderWritesItsPathAndTheDefaultDeletesTheMarker)
{
    test::TempDir chosen("qm-chosen");
    ASSERT_TRUE(folders.setRecordingsFolder(chosen.path()));
    // The marker holds the bare path, without a line end.
    EXPECT_EQ(readFile(folders.recordingsFolderMarker()), chosen.str());
    EXPECT_EQ(folders.recordingsFolder(), chosen.path());

    EXPECT_FALSE(folders.setRecordingsFolder("relative/folder"));
    EXPECT_EQ(folders.recordingsFolder(), chosen.path()) << "a relative choice changes nothing";

    ASSERT_TRUE(folders.setRecordingsFolder(appSupport / "Recordings"));
    EXPECT_FALSE(fs::exists(folders.recordingsFolderMarker()));
    // Chosen again so that the empty path below has a marker to delete; the default's own path has
    // just removed the first one.
    ASSERT_TRUE(folders.setRecordingsFolder(chosen.path()));
    ASSERT_TRUE(folders.setRecordingsFolder(fs::path()));
    EXPECT_FALSE(fs::exists(folders.recordingsFolderMarker()));
}

TEST_F(TakeFoldersTest, StaleTakesGoAfterSixHoursWithTheirSideFiles)
{
    const auto now = fs::file_time_type::clock::now();
    const fs::path staging = folders.takeStagingFolder();
    const fs::path tmp = appSupport / "Recordings" / "tmp";
    // The ages lie an hour on either side of the limit of six. The text file is older than that
    // and stays with its side file, because only .wav files count as takes.
    const struct {
        fs::path take;
        std::chrono::hours age;
        bool gone;
    } takes[] = {
        {staging / "take-old.wav", std::chrono::hours(7), true},
        {staging / "take-recent.wav", std::chrono::hours(5), false},
        {tmp / "take-old.wav", std::chrono::hours(7), true},
        {tmp / "take-recent.wav", std::chrono::hours(5), false},
        {staging / "notes.txt", std::chrono::hours(9), false},
    };
    for (const auto& t : takes) {
        writeFile(t.take);
        writeFile(fs::path(t.take.string() + ".reapeaks"));
        // Set after writing, which would reset the time. The side files keep a fresh time, so they
        // can only go because of their take's age.
        fs::last_write_time(t.take, now - t.age);
    }
    // Takes are counted and side files are not: four files go and the result is 2.
    EXPECT_EQ(folders.cleanUpStaleTakes(now), 2);
    for (const auto& t : takes) {
        EXPECT_EQ(fs::exists(t.take), !t.gone) << t.take;
        EXPECT_EQ(fs::exists(t.take.string() + ".reapeaks"), !t.gone) << t.take;
    }
}

TEST_F(TakeFoldersTest, StaleCleanUpLeavesTheTmpFolderOfAChosenFolderAlone)
{
    test::TempDir chosen("qm-chosen");
    ASSERT_TRUE(folders.setRecordingsFolder(chosen.path()));
    const auto now = fs::file_time_type::clock::now();
    // In a folder the user picked, "tmp" may hold the user's own files, so only the staging folder
    // is cleaned there. Both files are 30 hours old, so age does not explain the difference.
    const fs::path usersOwn = chosen / "tmp" / "song.wav";
    const fs::path staged = chosen / ".quavermint-tmp" / "take-old.wav";
    for (const fs::path& p : {usersOwn, staged}) {
        writeFile(p);
        fs::last_write_time(p, now - std::chrono::hours(30));
    }
    EXPECT_EQ(folders.cleanUpStaleTakes(now), 1);
    EXPECT_TRUE(fs::exists(usersOwn));
    EXPECT_FALSE(fs::exists(staged));
}

// A link in place of either folder the clean-up walks: nothing is deleted through it.
struct LinkedFolderCase {
    const char* why;
    const char* folder; // below the default recordings folder
};
class StaleCleanUpLink : public TakeFoldersTest, public testing::WithParamInterface<LinkedFolderCase> {};

TEST_P(StaleCleanUpLink, NeverDeletesThroughALinkInAFoldersPlace)
{
    test::TempDir music("qm-users-music");
    const auto now = fs::file_time_type::clock::now();
    writeFile(music / "album.wav");
    writeFile(music / "album.wav.asd");
    fs::last_write_time(music / "album.wav", now - std::chrono::hours(30));
    // Made by hand, because takeStagingFolder() would create a real folder in the place where the
    // link has to go.
    fs::create_directories(appSupport / "Recordings");
    fs::create_directory_symlink(music.path(), appSupport / "Recordings" / GetParam().folder);

    // The album is old enough to be deleted, so a result of 0 shows that the link was not entered.
    EXPECT_EQ(folders.cleanUpStaleTakes(now), 0) << GetParam().why;
    EXPECT_TRUE(fs::exists(music / "album.wav")) << GetParam().why;
    EXPECT_TRUE(fs::exists(music / "album.wav.asd")) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Folders, StaleCleanUpLink, testing::Values(
    LinkedFolderCase{"the staging folder", ".quavermint-tmp"},
    LinkedFolderCase{"the tmp folder", "tmp"}),
    test::caseName<LinkedFolderCase>);

TEST_F(TakeFoldersTest, StaleCleanUpRemovesLinksNeverTheirTargets)
{
    test::TempDir music("qm-users-music");
    const auto now = fs::file_time_type::clock::now();
    writeFile(music / "album.wav");
    fs::last_write_time(music / "album.wav", now - std::chrono::hours(30));
    const fs::path staging = folders.takeStagingFolder();
    // The link has the name of a stale take, and the time read through it is 30 hours old.
    // Deletion must act on the link itself.
    fs::create_symlink(music / "album.wav", staging / "take-old.wav");

    folders.cleanUpStaleTakes(now);
    EXPECT_TRUE(fs::exists(music / "album.wav"));
}

TEST(TakeFiles, DeletingATakeTakesItsSideFilesAndNothingElse)
{
    test::TempDir dir;
    const fs::path take = dir / "take-A.wav";
    for (const char* name : {"take-A.wav", "take-A.wav.asd", "take-A.wav.reapeaks", "take-A.wav.peak", "take-A.asd",
                             "take-A.wav.txt"}) {
        writeFile(dir / name);
    }
    deleteTakeFiles(take);
    EXPECT_FALSE(fs::exists(take));
    EXPECT_FALSE(fs::exists(dir / "take-A.wav.asd"));
    EXPECT_FALSE(fs::exists(dir / "take-A.wav.reapeaks"));
    EXPECT_FALSE(fs::exists(dir / "take-A.wav.peak"));
    // This name lacks ".wav" and the next has an ending that is no side file's, so neither belongs
    // to the take.
    EXPECT_TRUE(fs::exists(dir / "take-A.asd"));
    EXPECT_TRUE(fs::exists(dir / "take-A.wav.txt"));
    deleteTakeFiles(take); // already gone: nothing happens
    deleteTakeFiles(fs::path());
}

TEST(TakeFiles, FolderSizeCountsWavFilesBelowItWithoutFollowingLinks)
{
    test::TempDir dir;
    writeFile(dir / "a.wav", 100);
    writeFile(dir / ".quavermint-tmp" / "b.wav", 20);
    writeFile(dir / "sub" / "deeper" / "c.wav", 3);
    writeFile(dir / "notes.txt", 1000);
    writeFile(dir / "d.WAV", 1000);
    test::TempDir outside;
    writeFile(outside / "big.wav", 5000);
    fs::create_directory_symlink(outside.path(), dir / "linked");
    fs::create_symlink(outside / "big.wav", dir / "link.wav");
    // Following this link would lead round without end.
    fs::create_directory_symlink(dir.path(), dir / "sub" / "loop"); // a cycle
    // 100 + 20 + 3: the hidden staging folder and deeper folders count, while the text file, the
    // upper-case ending and both kinds of link do not. The sizes differ so much that a wrongly
    // counted file shows in the sum.
    EXPECT_EQ(wavFolderBytes(dir.path()), 123);
    EXPECT_EQ(wavFolderBytes(dir / "missing"), 0);
}

TEST(FolderSizeScanner, MeasuresOnAThreadOfItsOwnAndNeverMakesTheCallerWait)
{
    // The measurement blocks until the test lets it go, as a slow folder does.
    std::mutex gate;
    // Locked before the scanner exists, so the first measurement is sure to block.
    std::unique_lock held(gate);
    std::promise<std::thread::id> measuredOn;
    std::atomic<int> measurements{0};
    // Declared after what the lambda refers to, so the scanner is destroyed first and its
    // measurement cannot outlive the mutex, promise or counter.
    FolderSizeScanner scanner([&] {
        // Only the first run sets the promise: a second set_value would throw on the scanner's
        // thread.
        if (measurements++ == 0) {
            measuredOn.set_value(std::this_thread::get_id());
        }
        std::lock_guard wait(gate);
        return std::int64_t{100};
    });
    scanner.request();
    // Waiting for the id also proves that the first measurement is running, so the next request
    // surely arrives in the middle of it.
    EXPECT_NE(measuredOn.get_future().get(), std::this_thread::get_id());
    // While the measurement hangs, asking again and reading return at once.
    scanner.request();
    EXPECT_FALSE(scanner.takeResult().has_value());
    held.unlock();
    std::optional<std::int64_t> bytes;
    // The result is stored inside the condition because it can be taken only once; a second
    // takeResult() after the wait would find nothing.
    ASSERT_TRUE(test::eventually([&] { return (bytes = scanner.takeResult()).has_value(); }));
    EXPECT_EQ(*bytes, 100);
    // The request made while the first ran is carried out after it.
    EXPECT_TRUE(test::eventually([&] { return measurements.load() == 2; }));
}

TEST(FolderSizeScanner, MeasuresTheTakesOfAFolder)
{
    test::TempDir dir;
    writeFile(dir / "a.wav", 100);
    // The lambda owns a copy of the path, so the measuring thread does not read from the test's
    // folder object.
    FolderSizeScanner scanner([folder = dir.path()] { return wavFolderBytes(folder); });
    scanner.request();
    std::optional<std::int64_t> bytes;
    EXPECT_TRUE(test::eventually([&] { return (bytes = scanner.takeResult()).has_value(); }));
    EXPECT_EQ(bytes, std::optional<std::int64_t>(100));
    EXPECT_FALSE(scanner.takeResult().has_value()) << "a result is handed over once";
}

} // namespace
} // namespace quavermint
