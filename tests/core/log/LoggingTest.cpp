/*
 * Runs initLogging against a throwaway directory and reads back what reaches the disk: a main log
 * and a tail log side by side, the second named by tailLogName. The table at the top covers the
 * name rule alone. The file tests share spdlog's process-wide registry, so each calls initLogging
 * before it logs, and the fixture empties the registry when the test ends.
 */
#include "core/log/Log.h"
#include "core/log/Logging.h"
#include "support/CaseName.h"
#include "support/FileMode.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <spdlog/sinks/sink.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

struct TailCase {
    const char* why;
    const char* name;
    const char* expected;
};

class TailLogName : public testing::TestWithParam<TailCase> {};

TEST_P(TailLogName, InsertsRecentBeforeLastDot) {
    const TailCase& c = GetParam();
    EXPECT_EQ(tailLogName(c.name), c.expected) << c.why;
}

// The cut is at the last dot: in quavermint-plugin-42.old.log that is index 24, so .old stays in
// the stem. In .log it is index 0, which puts the suffix in front of everything.
INSTANTIATE_TEST_SUITE_P(Cases, TailLogName, testing::Values(
    TailCase{"the tray's log", "quavermint-tray.log", "quavermint-tray-recent.log"},
    TailCase{"two dots keep everything up to the last", "quavermint-plugin-42.old.log", "quavermint-plugin-42.old-recent.log"},
    TailCase{"no dot appends", "daemonlog", "daemonlog-recent"},
    TailCase{"only an extension", ".log", "-recent.log"},
    TailCase{"empty name", "", "-recent"}),
    test::caseName<TailCase>);

// A file that cannot be opened gives an empty string, not an error, so a check that text is absent
// proves something only beside one that finds text in the same file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}


class LoggingFiles : public testing::Test {
protected:
    // Runs before dir is destroyed, so the registry no longer holds loggers on files in that
    // folder when it goes.
    void TearDown() override { spdlog::drop_all(); }
    test::TempDir dir{"qm-logs"};
    fs::path logs() const { return dir.path() / "Logs" / "nested"; }
};

TEST_F(LoggingFiles, WarningIsOnDiskAtOnceAndDebugIsNowhere) {
    initLogging(logs().string(), "quavermint-daemon.log");
    QM_LOG_DEBUG("a debug line that must not appear");
    QM_LOG_WARN("Area: warned {}", 7);

    for (const char* name : {"quavermint-daemon.log", "quavermint-daemon-recent.log"}) {
        // Read with no flush in between and the logger still open, so the warning has to reach
        // both files by itself.
        const std::string text = readFile(logs() / name);
        EXPECT_NE(text.find("Area: warned 7"), std::string::npos) << name;
        EXPECT_NE(text.find("[warning] [LoggingTest.cpp:"), std::string::npos) << name << ": " << text;
        EXPECT_EQ(text.find("a debug line"), std::string::npos) << name;
    }
}

TEST_F(LoggingFiles, ExistingFolderIsFine) {
    fs::create_directories(logs());
    EXPECT_NO_THROW(initLogging(logs().string(), "quavermint-tray.log"));
}

TEST_F(LoggingFiles, NewFoldersAreTheUsersOnlyAndAnOlderOpenLogIsNarrowed) {
    fs::create_directories(logs());
    std::ofstream(logs() / "quavermint-tray.log") << "an older line\n";
    ASSERT_EQ(::chmod((logs() / "quavermint-tray.log").c_str(), 0644), 0);
    initLogging(logs().string(), "quavermint-tray.log");
    EXPECT_EQ(test::modeOf(logs() / "quavermint-tray.log"), 0600u);
    EXPECT_EQ(test::modeOf(logs() / "quavermint-tray-recent.log"), 0600u);

    spdlog::drop_all();
    const fs::path fresh = dir.path() / "fresh" / "Logs";
    initLogging(fresh.string(), "quavermint-daemon.log");
    // Neither folder existed, so the parent created on the way must be as narrow as the last one.
    EXPECT_EQ(test::modeOf(dir.path() / "fresh"), 0700u);
    EXPECT_EQ(test::modeOf(fresh), 0700u);
}

TEST_F(LoggingFiles, ALinkInPlaceOfALogFileIsNotWrittenThrough) {
    fs::create_directories(logs());
    std::ofstream(dir.path() / "someone-elses.txt") << "theirs\n";
    fs::create_symlink(dir.path() / "someone-elses.txt", logs() / "quavermint-daemon.log");
    EXPECT_THROW(initLogging(logs().string(), "quavermint-daemon.log"), spdlog::spdlog_ex);
    // The throw alone would not show that the target kept its contents.
    EXPECT_EQ(readFile(dir.path() / "someone-elses.txt"), "theirs\n");
}

TEST_F(LoggingFiles, UncreatableFolderThrows) {
    std::ofstream(dir.path() / "file") << "x";
    // A regular file stands where a folder is needed, which fails even for root, unlike a missing
    // permission.
    EXPECT_THROW(initLogging((dir.path() / "file" / "Logs").string(), "x.log"), fs::filesystem_error);
}

TEST_F(LoggingFiles, RotationKeepsThreeMainFilesAndOneTailAllReadableByTheUserOnly) {
    initLogging(logs().string(), "quavermint-tray.log");
    // Holds only while the first sink is the one for stderr; silencing a file sink here would
    // upset the counts below.
    spdlog::default_logger()->sinks().front()->set_level(spdlog::level::off); // keep stderr quiet
    const std::string line(1000, 'x');
    for (int i = 0; i < 25 * 1024; ++i) { // ~25 MiB of lines: enough for several rotations
        QM_LOG_INFO("{}", line);
    }
    spdlog::default_logger()->flush();

    int mainFiles = 0;
    int tailFiles = 0;
    for (const auto& entry : fs::directory_iterator(logs())) {
        const std::string name = entry.path().filename().string();
        const auto size = entry.file_size();
        EXPECT_EQ(test::modeOf(entry.path()), 0600u) << name << ": the logs name hosts and take paths";
        if (name.find("recent") != std::string::npos) {
            ++tailFiles;
            EXPECT_LE(size, kTailLogMaxBytes) << name;
        } else {
            ++mainFiles;
            EXPECT_LE(size, kMainLogMaxBytes) << name;
        }
    }
    // The constants count the rotated files; the live one adds 1.
    EXPECT_EQ(mainFiles, 1 + static_cast<int>(kMainLogFiles));
    EXPECT_EQ(tailFiles, 1 + static_cast<int>(kTailLogFiles));
}

} // namespace
} // namespace quavermint
