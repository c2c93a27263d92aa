// "Save as…": the copy replaces the destination whole, never touches the take itself, and a failed
// copy leaves an existing destination as it was.
#include "app/vst/editor/TakeCopy.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using quavermint::TakeCopyResult;
using quavermint::copyTakeTo;
using quavermint::test::TempDir;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are on disk before the next call. Binary mode keeps line ends unchanged on Windows.
void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// istreambuf_iterator reads raw bytes without skipping blanks. A file that cannot be opened reads
// as an empty string.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test starts with a fresh folder holding only Recordings/Take 1.wav. The take is 200003
// bytes long and ends in a marker, so a copy that lost its tail would not compare equal.
class TakeCopy : public testing::Test {
protected:
    TakeCopy() {
        fs::create_directories(folder.path() / "Recordings");
        std::string bytes(200000, 'a'); // built stepwise: GCC 12 warns falsely about the inlined sum
        bytes += "end";
        write(take, bytes);
    }
    // Counts direct entries only, without going into subfolders.
    size_t entriesIn(const fs::path& dir) {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    // The folder must stay declared before the take, whose path is built from it.
    TempDir folder{"qm-take-copy"};
    fs::path take = folder.path() / "Recordings" / "Take 1.wav";
};

TEST_F(TakeCopy, ReplacesAnExistingFileWithTheWholeTake) {
    const fs::path destination = folder.path() / "mine.wav";
    write(destination, "old");
    EXPECT_EQ(copyTakeTo(take, destination), TakeCopyResult::copied);
    EXPECT_EQ(read(destination), read(take));
    // The two entries are the Recordings folder and mine.wav.
    EXPECT_EQ(entriesIn(folder.path()), 2U) << "no temporary file stays behind";
}

TEST_F(TakeCopy, TheTakesOwnPathUnderAnotherSpellingLeavesTheTakeAlone) {
    const std::string before = read(take);
    // Through the link, the take's path differs in text but reaches the same file, so comparing
    // path strings would not be enough to recognise it.
    fs::create_directory_symlink(folder.path() / "Recordings", folder.path() / "link");
    for (const fs::path& same : {take, folder.path() / "Recordings" / "." / "Take 1.wav",
                                 folder.path() / "link" / "Take 1.wav"}) {
        EXPECT_EQ(copyTakeTo(take, same), TakeCopyResult::sameFile) << same;
        EXPECT_EQ(read(take), before) << same;
    }
    EXPECT_EQ(entriesIn(folder.path() / "Recordings"), 1U);
}

// A missing destination folder is not created. A missing source must not leave an empty file at
// the destination.
TEST_F(TakeCopy, AFailedCopyChangesNothing) {
    EXPECT_EQ(copyTakeTo(take, folder.path() / "missing" / "x.wav"), TakeCopyResult::failed);
    EXPECT_EQ(copyTakeTo(folder.path() / "gone.wav", folder.path() / "x.wav"), TakeCopyResult::failed);
    EXPECT_FALSE(fs::exists(folder.path() / "x.wav"));
}

} // namespace
