/*
 * Covers both ends of a relaunch: building and reading the --relaunch-after argument, and starting
 * a program in a new session. The spawn test runs a copy of the test agent and learns from its log
 * which arguments arrived.
 */
#include "app/tray/shell/Relaunch.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

TEST(RelaunchTest, ArgumentVectorNamesTheProgramAndThePidToWaitFor)
{
    EXPECT_EQ(relaunchArguments("/opt/my app/Quavermint", 4242),
              (std::vector<std::string>{"/opt/my app/Quavermint", "--relaunch-after=4242"}));
    const char* argv[] = {"Quavermint", "--x", "--relaunch-after=4242"};
    EXPECT_EQ(relaunchAfterPid(3, argv), 4242);
    // Text after the digits rejects the whole argument; 42 must not be taken from it.
    const char* bad[] = {"Quavermint", "--relaunch-after=42; rm -rf /"};
    EXPECT_EQ(relaunchAfterPid(2, bad), std::nullopt);
    const char* none[] = {"Quavermint"};
    EXPECT_EQ(relaunchAfterPid(1, none), std::nullopt);
}

TEST(RelaunchTest, OwnProgramPathIsThisTest)
{
    // The expected name is that of the test binary, so renaming the build target means changing it
    // here.
    EXPECT_EQ(std::filesystem::path(ownProgramPath()).filename(), "RelaunchIntegrationTest");
}

TEST(RelaunchTest, AProgramPathWithBlanksAndQuotesStartsAsOneArgument)
{
    test::TempDir dir{"qm-relaunch"};
    // Blanks, quotes, & and $(x) would each be altered or split by a shell, so the start succeeds
    // only if the path is passed on as it is.
    const auto folder = dir.path() / "My \"Apps\" & 'Tools' $(x)";
    std::filesystem::create_directories(folder);
    const auto program = folder / "Quavermint Copy";
    std::filesystem::copy_file(QM_TEST_AGENT, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const auto log = dir.path() / "started.log";

    ASSERT_EQ(spawnInNewSession({program.string(), "--log", log.string(), "--out", "a b"}), 0);

    const auto end = std::chrono::steady_clock::now() + 20s;
    std::string line;
    while (std::chrono::steady_clock::now() < end) {
        // Opened anew in each round, because the started program runs on its own and the log may
        // not exist yet.
        std::ifstream in(log);
        if (std::getline(in, line)) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(line.rfind("start ", 0), 0u) << line;
    // The log separates arguments with a bar, so this text shows that "a b" arrived as one
    // argument.
    EXPECT_NE(line.find("--out|a b"), std::string::npos) << line;
}

TEST(RelaunchTest, MissingProgramIsReportedNotRun)
{
    EXPECT_NE(spawnInNewSession({"/nonexistent/Quavermint"}), 0);
    EXPECT_NE(spawnInNewSession({}), 0);
}

} // namespace
} // namespace quavermint
