/*
 * Tests the funnel uploader against a loopback server, with its clock replaced by
 * ManualUploadWaiter. Captured events go into a spool file; the uploader waits an interval, posts
 * a batch, and drops or keeps it depending on the status, with a growing back-off while uploads
 * fail. Tests release one wait at a time and then wait for the next to begin, which tells them
 * that the pass in between is finished. One test starts this program twice as child processes with
 * real waits, to check that they can share a spool. The last tests cover the record format, the
 * request body and the sorting of statuses without an uploader.
 */
#include "core/telemetry/FunnelTelemetry.h"
#include "support/CaseName.h"
#include "support/ChildProcess.h"
#include "support/LogLineCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <iostream>
#include <optional>
#include <cstdlib>
#include <map>
#include <memory>
#include <fstream>

namespace quavermint::telemetry {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;

// The uploader's clock in the test's hand: every wait is recorded and lasts until the test releases it
// (or the uploader is woken for its own reasons: stop, a full spool).
class ManualUploadWaiter final : public UploadWaiter {
public:
    // Called with the telemetry mutex held. Each wait gets the next index in durations_ and ends
    // once more than that many releases were given: wait 0 needs one release, wait 1 needs two.
    // The result says whether the uploader was woken for its own reasons, so a plain release
    // returns false unless such a reason holds as well.
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds duration,
                 const std::function<bool()>& wake) override {
        size_t mine = 0;
        {
            // mutex_ is taken here while the telemetry mutex is held. Code that holds mutex_ must
            // therefore not take the telemetry mutex, or the two threads could block each other.
            std::lock_guard own(mutex_);
            mine = durations_.size();
            durations_.push_back(duration);
            telemetryMutex_ = lock.mutex();
            telemetryCv_ = &cv;
        }
        recorded_.notify_all();
        // cv.wait gives up the telemetry mutex while blocked, so the test can capture events and
        // ask for counts in the meantime.
        cv.wait(lock, [&] { return wake() || released_.load() > mine; });
        return wake();
    }

    // The oldest wait not yet released ends as if its time had passed.
    void releaseNext() {
        std::mutex* telemetryMutex = nullptr;
        std::condition_variable* telemetryCv = nullptr;
        {
            std::lock_guard own(mutex_);
            // Releases are counted, not tied to a thread that is already waiting. One given early
            // is kept, and the wait it belongs to ends as soon as it begins.
            ++released_;
            telemetryMutex = telemetryMutex_;
            telemetryCv = telemetryCv_;
        }
        // The pointers are null until a first wait has begun; the raised count is enough then.
        // Otherwise the telemetry mutex is taken and dropped once before notifying: a waiter that
        // saw the old count has by then gone to sleep, so it cannot miss the notification. mutex_
        // is already free at this point.
        if (telemetryMutex) {
            { std::lock_guard orderAfterCheck(*telemetryMutex); }
            telemetryCv->notify_all();
        }
    }

    // Blocks until `count` waits began; false after a minute (a hung test ends; not a timing check).
    bool waitForWaits(size_t count) {
        // Counts waits that began, not ones that ended. When wait n + 1 has begun, whatever the
        // uploader did after wait n is complete, so its results can be checked without sleeping.
        std::unique_lock own(mutex_);
        return recorded_.wait_for(own, 60s, [&] { return durations_.size() >= count; });
    }

    std::vector<std::chrono::milliseconds> durations() {
        std::lock_guard own(mutex_);
        return durations_;
    }

private:
    std::mutex mutex_; // guards durations_ and the pointers
    std::condition_variable recorded_;
    std::vector<std::chrono::milliseconds> durations_;
    // Both pointers come from the latest waitFor() call and belong to the telemetry object, so
    // releaseNext() must not be called after that object is gone.
    std::mutex* telemetryMutex_ = nullptr;
    std::condition_variable* telemetryCv_ = nullptr;
    std::atomic<size_t> released_{0}; // read by the predicate under the telemetry mutex
};

// at() throws if the body has no "events", so a malformed request fails the test.
size_t eventsIn(const LoopbackHttpServer::Request& request) {
    const auto body = nlohmann::json::parse(request.body);
    return body.at("events").size();
}

class FunnelUpload : public testing::Test {
protected:
    // A complete configuration pointing at the loopback server. Batch size and flush threshold
    // keep their defaults unless a test changes them.
    Config config(const std::string& spoolName = "funnel-daemon.ndjson") {
        Config c;
        c.endpoint = server.url("/functions/v1/funnel");
        c.spoolPath = (dir / spoolName).string();
        c.anonId = "2f1e7e4c-5f6b-4c1a-9d36-7d7b1d9c1e01";
        c.machineId = c.anonId;
        c.component = "daemon";
        c.appVersion = "1.3.0";
        c.platform = "linux";
        return c;
    }
    // Writes a spool as an earlier run would have left it: a time in milliseconds, a tab and the
    // event's JSON on each line. The time is the present, so the events are not discarded for age.
    // Call it before start(), which loads the file.
    void fillSpool(const std::string& spoolName, int events) {
        std::ofstream out(dir / spoolName);
        for (int i = 0; i < events; ++i) {
            out << nowEpochMs() << "\t{\"n\":" << i << "}\n";
        }
    }

    test::TempDir dir{"qm-funnel"};
    LoopbackHttpServer server;
    // Shared with the telemetry object, so the test can release its waits from outside.
    std::shared_ptr<ManualUploadWaiter> waiter = std::make_shared<ManualUploadWaiter>();
};

// Each failure takes two waits, the interval before the upload and the back-off after it. For
// failure 3 these are indexes 4 and 5, expected to be 30 s and 120 s. No upload follows the end of
// a back-off directly; another interval comes first.
TEST_F(FunnelUpload, FailuresBackOffFrom30sTo900sAndWarnFromTheSixth) {
    test::LogLineCapture log;
    server.answerWith(503);
    FunnelTelemetry telemetry(waiter);
    telemetry.start(config());
    // Three events stay below the flush threshold, so the uploader moves only when a wait is
    // released.
    for (int i = 0; i < 3; ++i) {
        telemetry.capture("funnel.capture.started", {});
    }
    // The back-off doubles from 30 s and is capped: after 480 s comes 900 s, not 960 s.
    const std::vector<int> backoffSeconds = {30, 60, 120, 240, 480, 900, 900};
    ASSERT_TRUE(waiter->waitForWaits(1));
    for (size_t failure = 1; failure <= backoffSeconds.size(); ++failure) {
        waiter->releaseNext(); // the interval ends: an upload pass, refused with 503
        ASSERT_TRUE(waiter->waitForWaits(2 * failure));
        const auto waits = waiter->durations();
        EXPECT_EQ(waits[2 * failure - 2], 30000ms) << "the interval precedes failure " << failure;
        EXPECT_EQ(waits[2 * failure - 1], std::chrono::seconds(backoffSeconds[failure - 1]))
            << "back-off after failure " << failure;
        // The warning starts with the sixth failure and repeats on each later one, so failure 6
        // expects a total of 1 and failure 7 a total of 2.
        EXPECT_EQ(log.count("Telemetry: uploads still failing, 3 event(s) held in the spool", spdlog::level::warn),
                  failure >= 6 ? static_cast<int>(failure) - 5 : 0)
            << "after failure " << failure;
        waiter->releaseNext(); // the back-off ends
        // The next interval must have begun before the loop goes on, so that the next release is
        // meant for it.
        ASSERT_TRUE(waiter->waitForWaits(2 * failure + 1));
    }
    EXPECT_EQ(server.requestCount(), backoffSeconds.size());
    for (const auto& request : server.requests()) {
        EXPECT_EQ(eventsIn(request), 3u) << "the same batch each time";
    }
    EXPECT_EQ(telemetry.pendingCount(), 3u);
    telemetry.flushAndStop(3000);
    // Shutdown wakes the uploader out of its wait and tries the batch once more, without regard to
    // the back-off.
    EXPECT_EQ(server.requestCount(), backoffSeconds.size() + 1) << "one last attempt at shutdown";
}

TEST_F(FunnelUpload, SuccessAfterFailuresStartsTheBackOffAfresh) {
    server.answerWith(500);
    FunnelTelemetry telemetry(waiter);
    telemetry.start(config());
    telemetry.capture("funnel.a", {});
    ASSERT_TRUE(waiter->waitForWaits(1));
    waiter->releaseNext();
    ASSERT_TRUE(waiter->waitForWaits(2));
    waiter->releaseNext();
    ASSERT_TRUE(waiter->waitForWaits(3));
    waiter->releaseNext();
    ASSERT_TRUE(waiter->waitForWaits(4));
    // The waits so far are interval, back-off, interval, back-off. Index 3 is thus the pause after
    // the second failure, twice the first one of 30 s.
    EXPECT_EQ(waiter->durations()[3], 60000ms);
    server.answerWith(200);
    waiter->releaseNext();
    ASSERT_TRUE(waiter->waitForWaits(5));
    telemetry.capture("funnel.b", {});
    server.answerWith(500);
    waiter->releaseNext();
    ASSERT_TRUE(waiter->waitForWaits(6));
    waiter->releaseNext(); // the interval after the success ends; this pass fails
    ASSERT_TRUE(waiter->waitForWaits(7));
    EXPECT_EQ(waiter->durations()[6], 30000ms) << "after a success the back-off starts at 30 s again";
    telemetry.flushAndStop(1000);
}

// `dropped` tells whether the batch leaves the spool after the given status, be it accepted or
// refused for good.
struct VerdictCase {
    const char* why;
    int status;
    bool dropped;
};

class FunnelVerdict : public FunnelUpload, public testing::WithParamInterface<VerdictCase> {};

TEST_P(FunnelVerdict, StatusDecidesBetweenDropAndBackOff) {
    const VerdictCase& c = GetParam();
    server.answerWith(c.status);
    FunnelTelemetry telemetry(waiter);
    telemetry.start(config());
    telemetry.capture("funnel.one", {{"k", "v"}});
    telemetry.capture("funnel.two", {});
    ASSERT_TRUE(waiter->waitForWaits(1));
    waiter->releaseNext();
    // The second wait begins after the response has been judged, so the pending count is settled.
    ASSERT_TRUE(waiter->waitForWaits(2));
    EXPECT_EQ(telemetry.pendingCount(), c.dropped ? 0u : 2u) << c.why;
    // Two releases in a row are fine because they are counted: the second one ends the third wait
    // even if that has not begun yet.
    waiter->releaseNext();
    waiter->releaseNext();
    ASSERT_TRUE(waiter->waitForWaits(4));
    // A dropped batch leaves nothing to send: every wait is the plain interval. A kept one is posted
    // again after the interval and the back-off doubles.
    const auto waits = waiter->durations();
    // 30 s either way, as the interval and the first back-off are equally long. Only the fourth
    // wait and the number of requests tell the two outcomes apart.
    EXPECT_EQ(waits[1], 30000ms) << c.why;
    EXPECT_EQ(waits[3], c.dropped ? 30000ms : 60000ms) << c.why;
    EXPECT_EQ(server.requestCount(), c.dropped ? 1u : 2u) << c.why;
    telemetry.flushAndStop(1000);
}

INSTANTIATE_TEST_SUITE_P(Cases, FunnelVerdict, testing::Values(
    VerdictCase{"200 accepted", 200, true},
    VerdictCase{"202 accepted", 202, true},
    VerdictCase{"299 accepted", 299, true},
    VerdictCase{"302 refused for good", 302, true},
    VerdictCase{"400 refused for good", 400, true},
    VerdictCase{"404 refused for good", 404, true},
    VerdictCase{"408 is a temporary refusal", 408, false},
    VerdictCase{"429 is a temporary refusal", 429, false},
    VerdictCase{"500 server error", 500, false},
    VerdictCase{"503 server error", 503, false}), test::caseName<VerdictCase>);

TEST_F(FunnelUpload, FiftyEventsStartAnUploadAtOnce) {
    FunnelTelemetry telemetry(waiter);
    telemetry.start(config());
    // Makes sure the uploader is already in its interval, so that the upload below can only come
    // from waking it.
    ASSERT_TRUE(waiter->waitForWaits(1));
    for (int i = 0; i < 49; ++i) {
        telemetry.capture("funnel.tick", {{"i", std::to_string(i)}});
    }
    EXPECT_EQ(server.requestCount(), 0u);
    // The 50th event reaches the default threshold, which makes the wake condition true.
    telemetry.capture("funnel.tick", {{"i", "49"}});
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(eventsIn(server.requests().front()), 50u);
    // The second wait begins after the upload pass, so the pending count below is final.
    ASSERT_TRUE(waiter->waitForWaits(2));
    EXPECT_EQ(waiter->durations().size(), 2u) << "no wait was released: the spool woke the uploader";
    EXPECT_EQ(telemetry.pendingCount(), 0u);
    telemetry.flushAndStop(1000);
}

struct BatchCase {
    const char* why;
    size_t batchSize;
    size_t expected;
};

class FunnelBatch : public FunnelUpload, public testing::WithParamInterface<BatchCase> {};

// A size of 0 or above 100 becomes 100, while sizes from 1 to 100 are used as given.
TEST_P(FunnelBatch, BatchSizeIsClampedTo100) {
    const BatchCase& c = GetParam();
    // More events than the largest batch, so the first request shows the batch size and not the
    // number of events at hand.
    fillSpool("funnel-daemon.ndjson", 150);
    Config cfg = config();
    cfg.batchSize = c.batchSize;
    // The events loaded at start already reach a threshold of 1, so the upload begins without a
    // release. Further batches may follow, hence only the first request is examined.
    cfg.flushThreshold = 1;
    FunnelTelemetry telemetry(waiter);
    telemetry.start(cfg);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(eventsIn(server.requests().front()), c.expected) << c.why;
    telemetry.flushAndStop(1000);
}

INSTANTIATE_TEST_SUITE_P(Cases, FunnelBatch, testing::Values(
    BatchCase{"0 becomes 100", 0, 100},
    BatchCase{"250 becomes 100", 250, 100},
    BatchCase{"101 becomes 100", 101, 100},
    BatchCase{"100 stays", 100, 100},
    BatchCase{"1 stays", 1, 1}), test::caseName<BatchCase>);

// In a normal pass a 400 drops the batch, as FunnelVerdict shows. At shutdown the same status must
// leave it on disk, and only a success may remove it.
TEST_F(FunnelUpload, ShutdownDropsOnlyAnAcceptedBatch) {
    server.answerWith(400);
    {
        FunnelTelemetry telemetry(waiter);
        telemetry.start(config());
        telemetry.capture("funnel.quit", {});
        telemetry.flushAndStop(3000);
        EXPECT_EQ(server.requestCount(), 1u);
        EXPECT_FALSE(telemetry.started());
        EXPECT_EQ(telemetry.pendingCount(), 0u) << "stopped telemetry counts nothing";
        // Must be ignored: the spool is expected to hold one event below, the one captured before
        // the stop.
        telemetry.capture("funnel.after_stop", {});
    }
    // The spool file is opened directly, after the telemetry object is gone, to see what the next
    // run would find.
    TelemetrySpool left(dir / "funnel-daemon.ndjson", kSpoolMaxBytes, kSpoolMaxAgeSeconds);
    ASSERT_EQ(left.count(), 1u) << "a 400 at shutdown leaves the batch for the next run";
    EXPECT_NE(left.peek(1).front().find("funnel.quit"), std::string::npos);

    server.answerWith(200);
    // The waits of this new waiter are never released, so the upload comes from flushAndStop().
    FunnelTelemetry again(std::make_shared<ManualUploadWaiter>());
    again.start(config());
    EXPECT_EQ(again.pendingCount(), 1u);
    again.flushAndStop(3000);
    EXPECT_EQ(TelemetrySpool(dir / "funnel-daemon.ndjson", kSpoolMaxBytes, kSpoolMaxAgeSeconds).count(), 0u);
}

// The plug-in's hosts are separate processes that share one spool file, with events pending from an
// earlier run. Each process used to upload the pending events it had loaded (twice in all), and
// each rewrite dropped the lines the other had appended.
TEST_F(FunnelUpload, TwoProcessesSharingASpoolUploadEveryEventExactlyOnce) {
    constexpr int kPending = 10;
    constexpr int kEventsEach = 40;
    server.answerWith(200);
    Config cfg = config("funnel-plugin.ndjson");
    cfg.component = "plugin";
    cfg.flushThreshold = 3;
    cfg.batchSize = 4;
    {
        std::ofstream out(dir / "funnel-plugin.ndjson");
        // The p tag "earlier" keeps these events apart from those of the two processes, which use
        // 0 and 1.
        for (int i = 0; i < kPending; ++i) {
            out << nowEpochMs() << "\t{\"tags\":{\"p\":\"earlier\",\"i\":\"" << i << "\"}}\n";
        }
    }
    // The same test program, running only the sharer below, twice at once.
    std::vector<std::unique_ptr<test::ChildProcess>> sharers;
    for (int p = 0; p < 2; ++p) {
        // /proc/self/exe is the running test program itself. The filter selects the sharer, and
        // the second flag is needed because a DISABLED_ test is skipped otherwise.
        sharers.push_back(std::make_unique<test::ChildProcess>(test::ChildProcess::Options{
            {"/proc/self/exe", "--gtest_filter=FunnelSpoolSharer.*", "--gtest_also_run_disabled_tests"},
            {{"QM_SHARER", std::to_string(p)},
             {"QM_SHARER_ENDPOINT", cfg.endpoint},
             {"QM_SHARER_SPOOL", cfg.spoolPath},
             {"QM_SHARER_EVENTS", std::to_string(kEventsEach)}},
            {},
            true,
            true}));
    }
    // Both have loaded the pending events before either captures or uploads.
    for (const auto& sharer : sharers) {
        std::optional<std::string> line;
        // The child's test framework prints lines of its own first, so reading goes on until
        // "armed". The end of the output also ends the loop and fails the assertion.
        do {
            line = sharer->readLine();
        } while (line && *line != "armed");
        ASSERT_TRUE(line) << "a sharer never armed its telemetry";
    }
    for (const auto& sharer : sharers) {
        sharer->writeLine("go");
    }
    for (const auto& sharer : sharers) {
        // A failed check inside a child makes its exit code nonzero, so it is noticed here.
        EXPECT_EQ(sharer->waitExit(std::chrono::seconds(120)), 0);
    }

    // Counts events by the key "p/i", such as "earlier/3" or "1/17". Uploaded events and those
    // left in the spool are counted together: a lost event is then a missing key, and one that was
    // uploaded twice, or uploaded and still kept, has a count of 2.
    std::map<std::string, int> arrivals;
    const auto count = [&arrivals](const nlohmann::json& event) {
        ++arrivals[event.at("tags").at("p").get<std::string>() + "/" + event.at("tags").at("i").get<std::string>()];
    };
    for (const auto& request : server.requests()) {
        const nlohmann::json body = nlohmann::json::parse(request.body);
        for (const auto& event : body.at("events")) {
            count(event);
        }
    }
    TelemetrySpool left(dir / "funnel-plugin.ndjson", kSpoolMaxBytes, kSpoolMaxAgeSeconds);
    // 1000 is more than the 90 events that exist, so the whole spool is read.
    for (const std::string& event : left.peek(1000)) {
        count(nlohmann::json::parse(event)); // still waiting for an upload: not lost
    }
    // 10 pending events + 2 x 40 captured ones = 90 keys.
    EXPECT_EQ(arrivals.size(), static_cast<size_t>(kPending + 2 * kEventsEach)) << "every event arrived";
    for (const auto& [event, times] : arrivals) {
        EXPECT_EQ(times, 1) << event;
    }
    // Claim files must be gone once both processes have exited.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".claim."), std::string::npos) << "a claim left behind: " << entry.path();
    }
}

// One of the processes of the test above; runs only when that test starts it.
TEST(FunnelSpoolSharer, DISABLED_CapturesAndUploads) {
    const char* sharer = std::getenv("QM_SHARER");
    // Without the variable the test was not started by its parent, for example in a run that
    // includes all disabled tests, so it skips itself.
    if (sharer == nullptr) {
        GTEST_SKIP() << "started by TwoProcessesSharingASpoolUploadEveryEventExactlyOnce";
    }
    Config cfg;
    // The parent hands over the endpoint, the spool path, the number of events and this process's
    // label; the rest of the configuration is set here.
    cfg.endpoint = std::getenv("QM_SHARER_ENDPOINT");
    cfg.spoolPath = std::getenv("QM_SHARER_SPOOL");
    cfg.anonId = "2f1e7e4c-5f6b-4c1a-9d36-7d7b1d9c1e01";
    cfg.component = "plugin";
    cfg.flushThreshold = 3;
    cfg.batchSize = 4;
    const int events = std::atoi(std::getenv("QM_SHARER_EVENTS"));
    FunnelTelemetry telemetry; // real waits: the uploader runs while the events come in
    telemetry.start(cfg);
    ASSERT_TRUE(telemetry.started());
    // std::endl flushes the line. Output to a pipe is buffered, so without a flush the parent
    // could wait for it while this process waits for "go".
    std::cout << "armed" << std::endl;
    std::string go;
    // Blocks until the parent has seen both processes armed, so both begin with the pending events
    // loaded.
    std::getline(std::cin, go);
    for (int i = 0; i < events; ++i) {
        telemetry.capture("funnel.shared", {{"p", sharer}, {"i", std::to_string(i)}});
    }
    telemetry.flushAndStop(5000);
}

TEST_F(FunnelUpload, IncompleteConfigurationLeavesTelemetryOff) {
    // Pointers to members let one loop blank a different required field in each round while the
    // others stay valid.
    for (auto blank : {&Config::endpoint, &Config::anonId, &Config::component}) {
        Config cfg = config();
        cfg.*blank = "";
        FunnelTelemetry telemetry(waiter);
        telemetry.start(cfg);
        telemetry.capture("funnel.x", {});
        EXPECT_FALSE(telemetry.started());
        EXPECT_EQ(telemetry.pendingCount(), 0u);
    }
    // Telemetry that is off must not even create the spool file, although capture() was called
    // three times.
    EXPECT_FALSE(std::filesystem::exists(dir / "funnel-daemon.ndjson"));
}

TEST_F(FunnelUpload, CaptureFromManyThreadsLosesNothing) {
    server.answerWith(503); // nothing leaves, so every event must be in the spool
    Config cfg = config();
    // Far above the 200 events captured, so the threshold does not wake the uploader. As no wait
    // is released either, the spool is not uploaded while the threads run.
    cfg.flushThreshold = 1000;
    FunnelTelemetry telemetry(waiter);
    telemetry.start(cfg);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&telemetry, t] {
            for (int i = 0; i < 50; ++i) {
                telemetry.capture("funnel.thread", {{"t", std::to_string(t)}});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Read after all threads have joined: 4 threads x 50 events.
    EXPECT_EQ(telemetry.pendingCount(), 200u);
    telemetry.flushAndStop(1000);
}

TEST(FunnelEventRecord, KeysInOrderOptionalOnesOnlyWhenSet) {
    Config c;
    c.anonId = "anon";
    c.component = "plugin";
    c.platform = "linux";
    // 1500 ms after the epoch gives 00:00:01.500. The tag with an empty key is dropped and the one
    // with an empty value is kept, while the quotes and the line break in the name must be
    // escaped.
    const std::string record = eventRecord(c, "0b4a3c1e-0000-4000-8000-000000000001", 1500, "funnel.\"x\"\n",
                                           {{"a", "1"}, {"", "x"}, {"b", ""}});
    EXPECT_EQ(record,
              "{\"event_id\":\"0b4a3c1e-0000-4000-8000-000000000001\",\"ts\":\"1970-01-01T00:00:01.500Z\","
              "\"anon_id\":\"anon\",\"component\":\"plugin\",\"platform\":\"linux\","
              "\"event\":\"funnel.\\\"x\\\"\\n\",\"tags\":{\"a\":\"1\",\"b\":\"\"}}");
    // A separate JSON parser accepts the record, so it is valid JSON as well as equal to the
    // expected text.
    EXPECT_TRUE(nlohmann::json::accept(record));

    c.machineId = "m";
    c.appVersion = "1.3.0";
    c.osVersion = "Debian 12";
    // ordered_json keeps the keys in the order of the text; the plain json type would sort them
    // and hide a wrong order.
    const auto full = nlohmann::ordered_json::parse(eventRecord(c, "id", 0, "e", {}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : full.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "ts", "anon_id", "machine_id", "component", "app_version",
                                              "platform", "os_version", "event", "tags"}));
    EXPECT_TRUE(full.at("tags").empty());
}

// The stored lines are joined with commas and not parsed again, so each event is sent exactly as
// it was spooled.
TEST(FunnelUploadBody, WrapsTheLinesAsStored) {
    EXPECT_EQ(uploadBody({"{\"a\":1}", "{\"b\":2}"}), "{\"events\":[{\"a\":1},{\"b\":2}]}");
    EXPECT_EQ(uploadBody({}), "{\"events\":[]}");
}

// A status of 0 stands for a request that got no response.
struct JudgeCase {
    const char* why;
    long status;
    UploadVerdict verdict;
};

class JudgeUploadStatus : public testing::TestWithParam<JudgeCase> {};

// 2xx is accepted; no response, 408, 429 and 5xx are temporary; the other statuses tested, 1xx and
// 3xx among them, are refused. The cases sit on both sides of the borders, such as 199 and 200,
// 299 and 300, 499 and 500.
TEST_P(JudgeUploadStatus, SortsStatuses) {
    EXPECT_EQ(judgeUploadStatus(GetParam().status), GetParam().verdict) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Cases, JudgeUploadStatus, testing::Values(
    JudgeCase{"no response", 0, UploadVerdict::Temporary},
    JudgeCase{"informational", 101, UploadVerdict::Refused},
    JudgeCase{"199", 199, UploadVerdict::Refused},
    JudgeCase{"200", 200, UploadVerdict::Accepted},
    JudgeCase{"299", 299, UploadVerdict::Accepted},
    JudgeCase{"300", 300, UploadVerdict::Refused},
    JudgeCase{"407", 407, UploadVerdict::Refused},
    JudgeCase{"408 request time-out", 408, UploadVerdict::Temporary},
    JudgeCase{"409", 409, UploadVerdict::Refused},
    JudgeCase{"429 too many requests", 429, UploadVerdict::Temporary},
    JudgeCase{"499", 499, UploadVerdict::Refused},
    JudgeCase{"500", 500, UploadVerdict::Temporary},
    JudgeCase{"599", 599, UploadVerdict::Temporary}), test::caseName<JudgeCase>);

} // namespace
} // namespace quavermint::telemetry
