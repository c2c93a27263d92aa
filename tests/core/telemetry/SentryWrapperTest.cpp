/*
 * Drives the crash and telemetry wrapper against a database folder inside a temporary home and
 * checks it from two sides: the log lines it writes and the JSON files it leaves under the events
 * and sessions folders. A typical test starts the reporter with init, calls the wrapper, then
 * reads the files back through eventsIn. The reporter is one per process and counts its starts, so
 * the fixture has to close it fully after each test. The death tests at the end let a forked child
 * terminate and then read, in the parent, the report the child wrote.
 */
#include "core/pipeline/MediaFilterError.h"
#include "core/telemetry/Reporter.h"
#include "core/telemetry/Sentry.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quavermint::sentry {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the reports whose "type" field matches, so that sessions and error events, which share one
// folder, can be checked apart. A missing folder means nothing was reported and gives an empty
// list. A file without a type is passed over, but malformed JSON makes json::parse throw and fails
// the test. Directory order is unspecified, so callers must not rely on the order of the result.
std::vector<json> eventsIn(const fs::path& database, const std::string& type = "event") {
    std::vector<json> events;
    if (!fs::exists(database / "events")) {
        return events;
    }
    for (const auto& entry : fs::directory_iterator(database / "events")) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        std::ifstream in(entry.path());
        json event = json::parse(in);
        if (event.value("type", "") == type) {
            events.push_back(event);
        }
    }
    return events;
}

// Gives each test its own home, environment and log capture around the one reporter of the
// process. Member order matters: database is computed from home, so home must be declared before
// it.
class SentryWrapper : public testing::Test {
protected:
    // Lines logged while the members were being built must not count in a test's exact log counts.
    void SetUp() override { log.clear(); }
    void TearDown() override {
        // One close only takes back one init. A test that failed halfway may have left several
        // open, so this repeats until the reporter has really stopped.
        while (reporting::isRunning()) {
            close();
        }
        // The attachment list is set by a call of its own rather than by init, so it is emptied
        // here to keep one test's files out of the next test's events.
        setErrorEventAttachments({});
    }

    test::ScopedHome home;
    test::ScopedEnv noCrashUrl{"QUAVERMINT_CRASH_REPORT_URL", nullptr};
    test::ScopedEnv noHandler{"QUAVERMINT_CRASH_HANDLER", nullptr};
    test::LogLineCapture log;
    fs::path database = home.path() / "Library" / "Application Support" / "Quavermint" / "Sentry";
};

TEST_F(SentryWrapper, SecondInitIsReusedAndOnlyTheLastCloseCloses) {
    EXPECT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    // A second init with a different attachment list still returns true, but it joins the running
    // reporter instead of starting another.
    EXPECT_TRUE(init(database.string(), "quavermint@1.3.0", {"/ignored"}));
    EXPECT_EQ(log.count("Sentry initialized"), 1);
    EXPECT_EQ(log.count("Sentry already initialized in this process; reusing handler", spdlog::level::info), 1);

    close();
    // Two inits need two closes: the first takes the count from 2 to 1 and the reporter keeps
    // running, the second takes it to 0 and stops it.
    EXPECT_TRUE(reporting::isRunning());
    EXPECT_FALSE(log.contains("Sentry closed"));
    close();
    EXPECT_FALSE(reporting::isRunning());
    EXPECT_EQ(log.count("Sentry closed", spdlog::level::info), 1);

    close(); // one too many: the count stays at 0 and nothing is closed twice
    EXPECT_EQ(log.count("Sentry closed"), 1);
    log.clear();
    EXPECT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    EXPECT_TRUE(log.contains("Sentry initialized"));
    EXPECT_FALSE(log.contains("reusing")) << "a stray close must not make the next start look like a reuse";
    close();
    EXPECT_FALSE(reporting::isRunning());
}

TEST_F(SentryWrapper, InitLogsHowManyAttachmentsItRegistered) {
    // None of these paths is created by the test: the number in the log is how many were handed
    // over, not how many can be read.
    EXPECT_TRUE(init(database.string(), "quavermint@1.3.0", {"/a.log", "/b.log", "/c.log"}));
    EXPECT_TRUE(log.contains("Sentry initialized (3 attachment(s) registered)"));
}

TEST_F(SentryWrapper, FailedInitReturnsFalseAndLeavesTheCountAtZero) {
    // A regular file where a parent folder is needed makes the database folder impossible to
    // create, even for root, whom permission bits would not stop.
    std::ofstream(home.path() / "plain-file") << "x";
    const std::string impossible = (home.path() / "plain-file" / "Sentry").string();
    EXPECT_FALSE(init(impossible, "quavermint@1.3.0", {}));
    EXPECT_EQ(log.count("Sentry init failed with code", spdlog::level::err), 1);
    EXPECT_FALSE(reporting::isRunning());
    // A failed start must not leave a count behind. If it did, this init would take the reuse
    // path, log "reusing" and return true without a running reporter.
    EXPECT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    EXPECT_FALSE(log.contains("reusing"));
    close();
    EXPECT_FALSE(reporting::isRunning());
}

// Races eight threads through init twice, first with a path that must fail and then with a good
// one. A thread must not see another's unfinished start and take it for a running reporter.
TEST_F(SentryWrapper, ConcurrentInitsNeverReportSuccessForAFailedStart) {
    std::ofstream(home.path() / "plain-file") << "x";
    const std::string impossible = (home.path() / "plain-file" / "Sentry").string();
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { succeeded += init(impossible, "quavermint@1.3.0", {}) ? 1 : 0; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(succeeded.load(), 0);
    EXPECT_FALSE(reporting::isRunning());

    // The joined threads are dropped so that the next join loop meets only new ones; joining a
    // thread twice throws.
    threads.clear();
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { succeeded += init(database.string(), "quavermint@1.3.0", {}) ? 1 : 0; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The counter was 0 after the failed round, so 8 here comes from the second round alone: one
    // real start and seven reuses, as the two log counts confirm.
    EXPECT_EQ(succeeded.load(), 8);
    EXPECT_EQ(log.count("Sentry initialized"), 1);
    EXPECT_EQ(log.count("reusing handler"), 7);
    // Eight successful inits minus seven closes leave a count of 1, so the reporter still runs
    // until the last close below.
    for (int i = 0; i < 7; ++i) {
        close();
    }
    EXPECT_TRUE(reporting::isRunning());
    close();
    EXPECT_FALSE(reporting::isRunning());
}

TEST_F(SentryWrapper, CaptureErrorReportsTheFilterErrorWithItsCodeAndTheLogs) {
    const fs::path tail = home.path() / "quavermint-daemon-recent.log";
    std::ofstream(tail) << "the last lines of the log\n";
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    setComponentInfo("daemon", "1.3.0");
    setUserId("2f1e7e4c-5f6b-4c1a-9d36-7d7b1d9c1e01");
    // One path exists and one does not. The log counts both as registered, while the event further
    // down carries only the file that could be read.
    setErrorEventAttachments({tail.string(), (home.path() / "missing.log").string()});
    EXPECT_TRUE(log.contains("Sentry: 2 error-only attachment(s) registered"));
    addBreadcrumb("capture", "StartCapture system");

    // The number is written in hexadecimal with a 0x prefix, both in the log line and in the
    // error_code tag.
    captureError("SystemAudioSource", MediaFilterError{0x201});
    EXPECT_EQ(log.count("Sentry captureError: SystemAudioSource (0x201)", spdlog::level::err), 1);

    auto events = eventsIn(database);
    ASSERT_EQ(events.size(), 1u);
    const json& event = events.front();
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["release"], "quavermint@1.3.0");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "MediaFilterError");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "SystemAudioSource");
    EXPECT_EQ(event["tags"]["error_code"], "0x201");
    EXPECT_EQ(event["tags"]["component"], "daemon");
    EXPECT_EQ(event["tags"]["app_version"], "1.3.0");
    EXPECT_EQ(event["tags"]["platform"], "linux");
    EXPECT_EQ(event["tags"]["os.name"], "Linux");
    // Compares the whole user object, so any extra field beside the anonymous id would fail the
    // test.
    EXPECT_EQ(event["user"], json({{"id", "2f1e7e4c-5f6b-4c1a-9d36-7d7b1d9c1e01"}}));
    EXPECT_EQ(event["breadcrumbs"][0]["category"], "capture");
    EXPECT_EQ(event["breadcrumbs"][0]["message"], "StartCapture system");
    EXPECT_EQ(event["breadcrumbs"][0]["type"], "default");
    ASSERT_EQ(event["attachments"].size(), 1u) << "the missing file is skipped";
    EXPECT_EQ(event["attachments"][0]["filename"], "quavermint-daemon-recent.log");
    EXPECT_EQ(event["attachments"][0]["content"], "the last lines of the log\n");

    // The code stays on the scope; the error-only files do not.
    reporting::captureEvent({reporting::Level::Warning, "later", "report"});
    // Two events now lie in the folder in no fixed order, so the later one is picked out by its
    // exception type.
    for (const json& later : eventsIn(database)) {
        if (later["exception"]["values"][0]["type"] == "later") {
            EXPECT_EQ(later["tags"]["error_code"], "0x201");
            EXPECT_TRUE(later["attachments"].empty());
            EXPECT_EQ(later["level"], "warning");
        }
    }
}

TEST_F(SentryWrapper, CaptureExceptionCarriesTypeAndValue) {
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    captureException("std::exception", "generateTone: bad_alloc");
    EXPECT_TRUE(log.contains("Sentry captureException: std::exception: generateTone: bad_alloc"));
    const auto events = eventsIn(database);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "std::exception");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "generateTone: bad_alloc");
    // Only a captured error code brings this tag. It would also show up here if the scope of an
    // earlier test in the same process outlived its close.
    EXPECT_FALSE(events[0]["tags"].contains("error_code"));
}

TEST_F(SentryWrapper, GlobalTagWithAnEmptyKeyDoesNothing) {
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    // Drops the lines init wrote, so that an empty log afterwards proves the empty key was turned
    // away without a message.
    log.clear();
    setGlobalTag("", "x");
    EXPECT_TRUE(log.lines().empty());
    setGlobalTag("daemon_mode", "on-demand");
    EXPECT_TRUE(log.contains("Sentry tag: daemon_mode=on-demand"));
    captureException("t", "v");
    const auto events = eventsIn(database);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["tags"]["daemon_mode"], "on-demand");
    EXPECT_FALSE(events[0]["tags"].contains(""));
}

// Calls made before init must be harmless: the text still reaches the log, but no database folder
// comes into being.
TEST_F(SentryWrapper, WithoutAStartReportsOnlyLog) {
    captureException("t", "v");
    setGlobalTag("k", "v");
    beginSession();
    endSession();
    EXPECT_TRUE(log.contains("Sentry captureException: t: v"));
    EXPECT_FALSE(fs::exists(database));
}

TEST_F(SentryWrapper, ExplicitSessionEndsAsExited) {
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    // The id is set before the session begins, and it is what the finished session carries as
    // "did".
    setUserId("anon-1");
    beginSession();
    EXPECT_TRUE(log.contains("Sentry session started"));
    // While it is open, a session is a single file in the sessions folder. Ending it empties that
    // folder and puts a report of type "session" among the events.
    EXPECT_EQ(std::distance(fs::directory_iterator(database / "sessions"), fs::directory_iterator()), 1);
    endSession();
    EXPECT_TRUE(log.contains("Sentry session ended"));
    EXPECT_TRUE(fs::is_empty(database / "sessions"));
    const auto sessions = eventsIn(database, "session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["status"], "exited");
    EXPECT_EQ(sessions[0]["did"], "anon-1");
    EXPECT_EQ(sessions[0]["release"], "quavermint@1.3.0");
}

TEST_F(SentryWrapper, SessionLeftOpenByADeadProcessIsReportedAbnormal) {
    fs::create_directories(database / "sessions");
    // pid 0 never names a running process
    std::ofstream(database / "sessions" / "0123456789abcdef0123456789abcdef.json")
        << R"({"type":"session","sid":"s1","status":"ok","started":"2024-01-01T00:00:00.000Z","pid":0})";
    // No session is begun here: init itself finds the leftover file, sees that its process is gone
    // and reports it. The sid is kept, the status turns from ok to abnormal, and the pid is left
    // out of the report.
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    const auto sessions = eventsIn(database, "session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["sid"], "s1");
    EXPECT_EQ(sessions[0]["status"], "abnormal");
    EXPECT_FALSE(sessions[0].contains("pid"));
}

TEST_F(SentryWrapper, FunnelEventsNeverReachTheCrashReporter) {
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    // Both funnel calls are made with the reporter running, so the empty event list shows that
    // they are kept apart from crash reports rather than lost for want of a start.
    captureFunnelEvent("funnel.first_launch");
    captureFunnelEventWithLogs("funnel.capture.failed", {{"code", "2"}});
    EXPECT_TRUE(log.contains("Sentry funnel event: funnel.first_launch"));
    EXPECT_TRUE(eventsIn(database).empty());
}

using SentryWrapperDeathTest = SentryWrapper;

TEST_F(SentryWrapperDeathTest, ExceptionEscapingAThreadIsReportedFatalThenAborts) {
    GTEST_FLAG_SET(death_test_style, "fast"); // the child must see this test's database folder
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    setComponentInfo("daemon", "1.3.0");
    // The child installs the handler, so the parent's own terminate handler stays as it was. An
    // exception that leaves a thread's function makes the C++ runtime call std::terminate, which
    // ends here in SIGABRT.
    EXPECT_EXIT(
        {
            installTerminateHandler();
            std::thread([] { throw std::runtime_error("the engine gave up"); }).join();
        },
        testing::KilledBySignal(SIGABRT), "");

    // The child's memory is gone, but its files are not: the parent reads the report from the
    // database folder both share.
    const auto events = eventsIn(database);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "std::terminate (std::exception)");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "the engine gave up");
    EXPECT_EQ(events[0]["tags"]["component"], "daemon");
    EXPECT_TRUE(fs::is_empty(database / "crashes")) << "the abort that follows is not reported a second time";
}

// Linux has no foreign (Foundation) exceptions: neither a standard nor a non-standard exception in
// flight is described as one (see also the std::exception case above).
TEST_F(SentryWrapperDeathTest, NonStandardExceptionIsReportedAsSuch) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    // An int has no what() text to report, so the handler falls back on a fixed type and value.
    EXPECT_EXIT(
        {
            installTerminateHandler();
            std::thread([] { throw 42; }).join();
        },
        testing::KilledBySignal(SIGABRT), "");
    const auto events = eventsIn(database);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "std::terminate (non-std)");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "non-standard exception escaped to terminate");
}

TEST_F(SentryWrapperDeathTest, TerminateWithoutAnExceptionKeepsTheDefaultText) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    // With a direct call no exception is in flight, so there is no type to name and the plain
    // texts are used.
    EXPECT_EXIT(
        {
            installTerminateHandler();
            std::terminate();
        },
        testing::KilledBySignal(SIGABRT), "");
    const auto events = eventsIn(database);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "std::terminate");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "terminate handler invoked");
}

} // namespace
} // namespace quavermint::sentry
