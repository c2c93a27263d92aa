/*
 * Drives crash reporting from a real signal to the HTTP request that reports it, using a temporary
 * home folder and a loopback server. A crash leaves a record in `crashes`; the next init() turns
 * it into an event in `events`, which is posted if a report URL is set and otherwise stays on
 * disk. The crashing code runs in a death-test child, while the parent plays the next start of the
 * program on the same database folder. Tests call close() before looking at what was sent or kept,
 * because it lets the sender finish.
 */
#include "core/telemetry/Reporter.h"
#include "core/telemetry/Sentry.h"
#include "support/LogLineCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace quavermint::sentry {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::LoopbackHttpServer;

// Only the last extension counts, so "abc.json.claimed-0" is not a ".json" file. The folder must
// exist, or the iterator throws.
size_t filesIn(const fs::path& folder, const std::string& extension) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().extension() == extension ? 1 : 0;
    }
    return count;
}

// Crash events and session updates go to the same address and differ in the "type" field. A body
// without that field matches neither.
std::vector<json> postedOfType(const LoopbackHttpServer& server, const std::string& type) {
    std::vector<json> posted;
    for (const auto& request : server.requests()) {
        const json body = json::parse(request.body);
        if (body.value("type", "") == type) {
            posted.push_back(body);
        }
    }
    return posted;
}

// Uses _exit because it may be called from a signal handler, unlike exit. The code 42 tells the
// parent that this handler was reached.
void exitOnSegv(int) {
    _exit(42);
}

class CrashReporting : public testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the temporary home and environment are
    // still in place while reporting closes. Some tests leave it running and rely on this.
    void TearDown() override {
        while (reporting::isRunning()) {
            close();
        }
    }

    // Declared first because `database` is derived from it. The two variables after it are cleared
    // so that settings from the developer's environment cannot reach a test.
    test::ScopedHome home;
    test::ScopedEnv noCrashUrl{"QUAVERMINT_CRASH_REPORT_URL", nullptr};
    test::ScopedEnv noHandler{"QUAVERMINT_CRASH_HANDLER", nullptr};
    fs::path database = home.path() / "Library" / "Application Support" / "Quavermint" / "Sentry";
};

using CrashReportingDeathTest = CrashReporting;

TEST_F(CrashReportingDeathTest, CrashIsRecordedAndSentAtTheNextStart) {
    GTEST_FLAG_SET(death_test_style, "fast"); // the child must see this test's database folder
    // The block runs in a forked child, and the parent has not called init() yet. The empty
    // pattern accepts whatever the child prints.
    EXPECT_DEATH(
        {
            init(database.string(), "quavermint@1.3.0", {});
            setComponentInfo("daemon", "1.3.0");
            setUserId("anon-7");
            addBreadcrumb("engine", "capture started");
            beginSession();
            std::raise(SIGSEGV);
        },
        "");
    ASSERT_EQ(filesIn(database / "crashes", ".json"), 1u) << "the handler left its record";

    LoopbackHttpServer server;
    const std::string url = server.url("/api/crash");
    // Set after the crash, so the child had no address to send to and left its record for this
    // start.
    test::ScopedEnv crashUrl("QUAVERMINT_CRASH_REPORT_URL", url.c_str());
    test::LogLineCapture log;
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    // Two requests are due: the crash event and the session that it ended.
    ASSERT_TRUE(server.waitForRequests(2));
    close(); // lets the sender finish

    const auto events = postedOfType(server, "event");
    ASSERT_EQ(events.size(), 1u);
    const json& crash = events.front();
    EXPECT_EQ(crash["level"], "fatal");
    EXPECT_EQ(crash["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(crash["release"], "quavermint@1.3.0");
    // The parent never set the component, user or breadcrumb, so these values can only have come
    // from the record the child wrote.
    EXPECT_EQ(crash["tags"]["component"], "daemon");
    EXPECT_EQ(crash["tags"]["platform"], "linux");
    EXPECT_EQ(crash["user"]["id"], "anon-7");
    EXPECT_EQ(crash["breadcrumbs"].back()["message"], "capture started");
    const auto sessions = postedOfType(server, "session");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["status"], "crashed");

    EXPECT_EQ(server.requests().front().target, "/api/crash");
    EXPECT_EQ(server.requests().front().headers.at("content-type"), "application/json");
    // The record is used up once it has become an event, so a later start does not report the same
    // crash again.
    EXPECT_EQ(filesIn(database / "crashes", ".json"), 0u);
    EXPECT_EQ(filesIn(database / "events", ".json"), 0u) << "accepted events are removed";
    EXPECT_EQ(log.count(url), 0) << "the address is never logged";
    EXPECT_EQ(log.count("127.0.0.1"), 0);
}

TEST_F(CrashReportingDeathTest, SignalGoesOnToTheHandlerThatWasThereBefore) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // The handler is installed before init(), so reporting has to remember it and call it after
    // its own work. Exit code 42 comes from exitOnSegv alone.
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, exitOnSegv);
            init(database.string(), "quavermint@1.3.0", {});
            std::raise(SIGSEGV);
        },
        testing::ExitedWithCode(42), "");
    // Passing the signal on must not replace the record: both are expected.
    EXPECT_EQ(filesIn(database / "crashes", ".json"), 1u);
}

TEST_F(CrashReporting, CloseGivesTheSignalsBackToTheHandlerBefore) {
    struct sigaction before{};
    // With a null second argument sigaction only reads the current handler and changes nothing.
    sigaction(SIGSEGV, nullptr, &before);
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    struct sigaction during{};
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_NE(reinterpret_cast<void*>(during.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
    close();
    struct sigaction after{};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
}

TEST_F(CrashReporting, BrokenCrashHandlerLeavesOnlyCrashesUnreported) {
    // The file exists but is created without execute permission, so it cannot serve as a handler.
    std::ofstream(home.path() / "crash_handler") << "not executable";
    const std::string handler = (home.path() / "crash_handler").string();
    test::ScopedEnv configured("QUAVERMINT_CRASH_HANDLER", handler.c_str());
    struct sigaction before{};
    sigaction(SIGSEGV, nullptr, &before);
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    struct sigaction during{};
    sigaction(SIGSEGV, nullptr, &during);
    // The signal handler is unchanged after init(), although init() succeeded and events are still
    // recorded below.
    EXPECT_EQ(reinterpret_cast<void*>(during.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
    captureException("still", "reported");
    // No report URL is set, so the event stays in its folder to be counted.
    EXPECT_EQ(filesIn(database / "events", ".json"), 1u);
}

TEST_F(CrashReporting, DamagedCrashRecordsStillBecomeOneFatalEvent) {
    fs::create_directories(database / "crashes");
    // Two kinds of damage: this record is valid JSON with fields of the wrong type, and the next
    // one breaks off in the middle.
    std::ofstream(database / "crashes" / "aaaa.json") << R"({"signal":"eleven","name":7,"pid":[],"context":"x"})";
    std::ofstream(database / "crashes" / "bbbb.json") << "{\"signal\":11,\"name\":\"SIGSEGV\",\"pid\":12,\"tim";
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    // Without a report URL nothing is sent, so the resulting events can be read from the folder
    // afterwards.
    close();
    EXPECT_EQ(filesIn(database / "crashes", ".json"), 0u);
    size_t fatal = 0;
    for (const auto& entry : fs::directory_iterator(database / "events")) {
        std::ifstream in(entry.path());
        const json event = json::parse(in);
        fatal += event["level"] == "fatal" ? 1 : 0;
        // Both events carry the fallback type, even the one whose broken text still shows a signal
        // name.
        EXPECT_EQ(event["exception"]["values"][0]["type"], "signal") << "unreadable fields fall back";
    }
    // One event for each damaged record.
    EXPECT_EQ(fatal, 2u);
}

TEST_F(CrashReporting, UnsentEventsWaitForTheNextStart) {
    LoopbackHttpServer server;
    // 503 is a temporary refusal and 400 further down a final one; the first must keep the event
    // and the second must remove it.
    server.answerWith(503);
    const std::string url = server.url("/api/crash");
    test::ScopedEnv crashUrl("QUAVERMINT_CRASH_REPORT_URL", url.c_str());

    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    captureException("std::exception", "first");
    ASSERT_TRUE(server.waitForRequests(1));
    close();
    EXPECT_EQ(filesIn(database / "events", ".json"), 1u) << "a 503 keeps the event";

    server.answerWith(400);
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    // The server counts requests over both starts, so 2 means one more than before.
    ASSERT_TRUE(server.waitForRequests(2));
    close();
    // Index 1 is the request of the second start. It carries the exception captured before the
    // first close(), as nothing new was captured in between.
    EXPECT_EQ(json::parse(server.requests()[1].body)["exception"]["values"][0]["value"], "first");
    EXPECT_EQ(filesIn(database / "events", ".json"), 0u) << "a refused event is not tried again";
}

TEST_F(CrashReporting, ClaimedFilesOfDeadProcessesAreRecovered) {
    fs::create_directories(database / "events");
    // Claimed by a process that no longer runs (pid 0 is never one).
    std::ofstream(database / "events" / "abc.json.claimed-0")
        << R"({"type":"event","event_id":"abc","level":"error"})";
    LoopbackHttpServer server;
    const std::string url = server.url("/");
    test::ScopedEnv crashUrl("QUAVERMINT_CRASH_REPORT_URL", url.c_str());
    ASSERT_TRUE(init(database.string(), "quavermint@1.3.0", {}));
    ASSERT_TRUE(server.waitForRequests(1));
    close();
    EXPECT_EQ(json::parse(server.requests()[0].body)["event_id"], "abc");
}

} // namespace
} // namespace quavermint::sentry
