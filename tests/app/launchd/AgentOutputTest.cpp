// Where an agent's output goes: appended to its file, or /dev/null when the file sits below a
// shared folder in a place another user could control.
#include "app/launchd/AgentOutput.h"

#include "support/ForeignUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace quavermint::launchd {
namespace {

// Opens agent output files with openAgentOutput on real folders below a temporary directory and
// judges the result by the descriptor itself: a character device means the text was dropped into
// /dev/null. A test first stages the folders, then sends a line through writesToNull, and last
// looks at content, permission bits or the problem text. The "Quavermint" folder sits below a
// sticky, world-writable "tmp", so the tests can put a link, a loose mode or a foreign owner in
// its place before the first open.
class AgentOutputTest : public testing::Test {
protected:
    AgentOutputTest() {
        // Like /tmp: everybody may create entries, only owners may remove them.
        std::filesystem::create_directories(shared);
        ::chmod(shared.c_str(), 01777);
    }

    // Opens `path`, writes `text` through the descriptor and says whether it went to /dev/null.
    bool writesToNull(const std::string& path, const std::string& text, std::string* problem = nullptr) {
        std::string why;
        const int fd = openAgentOutput(path, why);
        EXPECT_GE(fd, 0);
        struct stat info {};
        ::fstat(fd, &info);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        if (problem != nullptr) {
            *problem = why;
        }
        // The status was taken from the open descriptor, so this tells what was really opened,
        // even if the path names something else by now.
        return S_ISCHR(info.st_mode);
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        // lstat reports a link's own mode instead of its target's, and the mask drops the file
        // type but keeps the setuid, setgid and sticky bits.
        return info.st_mode & 07777;
    }

    test::TempDir dir{"qm-agent-output"};
    // Members are initialised in the order they are declared: each path here is built from the one
    // before it, so dir has to stay first and logFile last.
    std::filesystem::path shared = dir / "tmp";
    std::filesystem::path ours = shared / "Quavermint";
    std::string logFile = (ours / "Logs" / "daemon_stdout.log").string();
};

TEST_F(AgentOutputTest, CreatesAPrivateFolderAndAppends) {
    EXPECT_FALSE(writesToNull(logFile, "first\n"));
    // A second open of the same path: truncating it would leave only "second\n" in the file.
    EXPECT_FALSE(writesToNull(logFile, "second\n"));

    EXPECT_EQ(read(logFile), "first\nsecond\n");
    EXPECT_EQ(modeOf(ours), 0700u);
    EXPECT_EQ(modeOf(ours / "Logs"), 0700u);
    EXPECT_EQ(modeOf(logFile), 0600u);
}

TEST_F(AgentOutputTest, AnOwnFolderOpenToOthersIsNarrowedFirst) {
    std::filesystem::create_directories(ours);
    ::chmod(ours.c_str(), 0755);

    EXPECT_FALSE(writesToNull(logFile, "x\n"));
    EXPECT_EQ(modeOf(ours), 0700u);
}

TEST_F(AgentOutputTest, ALinkInPlaceOfTheFolderIsNotFollowed) {
    std::filesystem::create_directories(dir / "elsewhere" / "Logs");
    std::filesystem::create_directory_symlink(dir / "elsewhere", ours);

    std::string problem;
    EXPECT_TRUE(writesToNull(logFile, "secret\n", &problem));
    EXPECT_NE(problem.find("not a private folder"), std::string::npos) << problem;
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "Logs" / "daemon_stdout.log"));
}

TEST_F(AgentOutputTest, ALinkInPlaceOfTheFileIsNotFollowed) {
    std::filesystem::create_directories(ours / "Logs");
    std::ofstream(dir / "victim") << "kept\n";
    std::filesystem::create_symlink(dir / "victim", logFile);

    EXPECT_TRUE(writesToNull(logFile, "overwrite\n"));
    EXPECT_EQ(read(dir / "victim"), "kept\n");
}

TEST_F(AgentOutputTest, AFolderOfAnotherUserIsNotUsed) {
    if (!test::canActAsAnotherUser()) {
        GTEST_SKIP() << "needs root to give the folder to another user";
    }
    std::filesystem::create_directories(ours / "Logs");
    ASSERT_EQ(::chown(ours.c_str(), 65534, 65534), 0);
    ::chmod(ours.c_str(), 0777);

    EXPECT_TRUE(writesToNull(logFile, "secret\n"));
    EXPECT_FALSE(std::filesystem::exists(logFile));
}

TEST_F(AgentOutputTest, NoPathMeansDevNull) {
    std::string problem;
    EXPECT_TRUE(writesToNull("", "x", &problem));
    // No path is an ordinary request for no output, so /dev/null comes without a problem text,
    // unlike the refused link above.
    EXPECT_TRUE(problem.empty());
    EXPECT_TRUE(writesToNull("relative/out.log", "x"));
}

TEST_F(AgentOutputTest, FoldersOutsideSharedOnesAreSimplyCreated) {
    const std::filesystem::path file = dir / "private" / "deep" / "out.log";
    EXPECT_FALSE(writesToNull(file.string(), "x\n"));
    EXPECT_EQ(read(file), "x\n");
}

} // namespace
} // namespace quavermint::launchd
