/*
 * Tests that a new recording always lands in a freshly created file of the user's own, whatever
 * already stands at the wanted name. createNewTakeFile returns an open descriptor, the name it
 * settled on and an error number. The tests plant files, links, folders and pipes at the expected
 * names, ask for a take, write through the descriptor and then read the folder back. Names are
 * tried in the order take, take-2, take-3 and so on, with a random suffix once the counter is used
 * up.
 */
#include "app/tray/recording/NewTakeFile.h"

#include "support/ForeignUserProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

juce::File asJuceFile(const fs::path& path) { return juce::File(juce::String(path.string())); }

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string textIn(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes through the descriptor and not by name, so that finding the text under made.file later
// proves the two belong together. A partial write counts as failure.
bool writeInto(const NewTakeFile& made, const std::string& text)
{
    return ::write(made.fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

struct ClashCase {
    const char* why;
    // A plain function pointer, so the lambdas in the table cannot capture anything; both paths
    // are passed in instead.
    void (*plant)(const fs::path& at, const fs::path& outside);
};

class TakenName : public testing::TestWithParam<ClashCase> {};

// Whatever already stands at the take's name is neither opened, truncated nor followed: the take
// gets the next name, and nothing outside the take's own new file changes.
TEST_P(TakenName, IsLeftAloneAndTheTakeGetsTheNextName)
{
    const ClashCase& c = GetParam();
    test::TempDir dir;
    const fs::path outside = dir / "elsewhere.wav";
    std::ofstream(outside) << "the user's own earlier recording";
    const fs::path takes = dir / "takes";
    fs::create_directory(takes);
    c.plant(takes / "take.wav", outside);
    // symlink_status looks at the entry itself. Plain status would follow a link and report its
    // target, hiding a link that had been replaced by a file.
    const auto before = fs::symlink_status(takes / "take.wav").type();

    const NewTakeFile made = createNewTakeFile(asJuceFile(takes / "take.wav"));

    ASSERT_TRUE(made.fd) << c.why << ": " << std::strerror(made.error);
    EXPECT_EQ(made.file, asJuceFile(takes / "take-2.wav")) << c.why;
    ASSERT_TRUE(writeInto(made, "RIFF"));
    EXPECT_EQ(textIn(takes / "take-2.wav"), "RIFF") << c.why;
    EXPECT_EQ(textIn(outside), "the user's own earlier recording") << c.why;
    EXPECT_EQ(fs::symlink_status(takes / "take.wav").type(), before) << c.why;
}

// The folder and the pipe show that the name counts as taken whatever the kind of entry. A plain
// blocking open of the pipe for writing would also hang, as nobody reads from it.
INSTANTIATE_TEST_SUITE_P(Plants, TakenName, testing::Values(
    ClashCase{"an earlier take of the same second",
              [](const fs::path& at, const fs::path&) { std::ofstream(at) << "earlier take"; }},
    ClashCase{"a link to a file elsewhere", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }},
    ClashCase{"a link to nowhere, which O_CREAT would follow",
              [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside.parent_path() / "new.wav", at); }},
    ClashCase{"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
    ClashCase{"a named pipe", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); }}));

TEST(NewTakeFile, IsCreatedForTheUserAlone)
{
    test::TempDir dir;
    // With the mask cleared, the file's mode is exactly what the creating call asked for; a usual
    // mask could remove group and other bits and hide a wider request. The mask belongs to the
    // whole process, so it is put back right after the call.
    const mode_t previous = ::umask(0);
    const NewTakeFile made = createNewTakeFile(asJuceFile(dir / "take.wav"));
    ::umask(previous);
    ASSERT_TRUE(made.fd);
    struct stat info {};
    ASSERT_EQ(::fstat(made.fd.get(), &info), 0);
    // 07777 includes the set-id and sticky bits as well as the nine permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// When every counted name is taken too (someone planted them all), the take still gets a name of
// its own, one nobody could foresee.
TEST(NewTakeFile, NamesTakenUpToTheCounterGiveWayToARandomSuffix)
{
    test::TempDir dir;
    std::ofstream(dir / "take.wav") << "x";
    // Counting starts at 2 because the plain name is the first try. The limit itself must be
    // included, or one counted name would stay free and the random suffix would not be reached.
    for (int counter = 2; counter <= kTakeNameCounterTries; ++counter) {
        std::ofstream(dir / ("take-" + std::to_string(counter) + ".wav")) << "x";
    }
    const NewTakeFile made = createNewTakeFile(asJuceFile(dir / "take.wav"));
    ASSERT_TRUE(made.fd);
    EXPECT_TRUE(std::regex_match(made.file.getFileName().toStdString(), std::regex(R"(take-[A-Za-z0-9]{6}\.wav)")))
        << made.file.getFileName();
    struct stat info {};
    ASSERT_EQ(::fstat(made.fd.get(), &info), 0);
    // The file with a random suffix must be just as private as one with a counted name.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(textIn(dir / "take.wav"), "x");
}

TEST(NewTakeFile, AMissingFolderFailsAtOnceWithItsError)
{
    test::TempDir dir;
    // Only a name that is taken justifies trying the next one. A missing folder would fail for
    // every name, so the error is handed back and the folder is not created.
    const NewTakeFile made = createNewTakeFile(asJuceFile(dir / "missing" / "take.wav"));
    EXPECT_FALSE(made.fd);
    EXPECT_EQ(made.error, ENOENT);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Another user of the machine plants links and open files at the coming names in a shared (1777)
// take folder: the take lands in a new file of ours, and nothing outside it changes.
TEST(NewTakeFile, AnotherUsersPlantsInASharedFolderNeverReceiveTheTake)
{
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    test::TempDir dir;
    // Others get execute permission without read or write: they can pass through to the shared
    // folder, but cannot list this one or create entries in it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    // The sticky bit lets everyone create entries while keeping ordinary users from removing or
    // renaming those of others.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path victim = dir / "album.wav"; // the user's own file outside the take folder
    std::ofstream(victim) << "the user's album";

    test::ForeignUserProcess intruder([&] {
        const int planted = ::open((shared / "take-2.wav").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        // The mask in force may have taken write permission away from the 0666 given to open.
        // Setting the mode again makes the planted file open to everyone, so permissions alone
        // would not stop the take from going into it.
        if (planted < 0 || ::fchmod(planted, 0666) != 0) {
            return false;
        }
        ::close(planted);
        // With take-2.wav above, these links occupy the first three names: one points to an
        // existing file, the other to a path where nothing exists yet. The first free name is
        // therefore take-4.wav.
        return ::symlink(victim.c_str(), (shared / "take.wav").c_str()) == 0
            && ::symlink((dir / "new-file.wav").c_str(), (shared / "take-3.wav").c_str()) == 0;
    });
    // The plants must be in place before the take is requested, otherwise it would simply get the
    // first name.
    ASSERT_TRUE(intruder.ready());

    NewTakeFile made = createNewTakeFile(asJuceFile(shared / "take.wav"));
    ASSERT_TRUE(made.fd) << std::strerror(made.error);
    ASSERT_TRUE(writeInto(made, "RIFF the take"));
    made.fd.reset();

    EXPECT_EQ(made.file, asJuceFile(shared / "take-4.wav"));
    EXPECT_EQ(textIn(victim), "the user's album");
    EXPECT_FALSE(fs::exists(dir / "new-file.wav")) << "no file made through a link";
    struct stat planted {};
    // lstat describes the entry at that name without following a link, so the owner and size
    // checked are those of what really stands there.
    ASSERT_EQ(::lstat((shared / "take-2.wav").c_str(), &planted), 0);
    EXPECT_EQ(planted.st_uid, test::ForeignUserProcess::nobodyUid());
    EXPECT_EQ(planted.st_size, 0) << "the take never landed in a file the other user owns";
    struct stat ours {};
    ASSERT_EQ(::lstat((shared / "take-4.wav").c_str(), &ours), 0);
    EXPECT_EQ(ours.st_uid, ::geteuid());
    EXPECT_EQ(ours.st_mode & 07777, 0600u);
    EXPECT_EQ(textIn(shared / "take-4.wav"), "RIFF the take");
    EXPECT_EQ(intruder.stop(), 0);
}

} // namespace
} // namespace quavermint
