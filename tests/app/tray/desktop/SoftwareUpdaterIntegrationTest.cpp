// The update wrapper with our feed checker against a loopback feed server, its timers on a manual
// clock: when it checks, what it keeps and the "available-update" file it writes.
#include "app/tray/desktop/SoftwareUpdater.h"
#include "app/tray/desktop/UpdateFeedController.h"
#include "platform/os/ManualExecutor.h"

#include "support/Eventually.h"
#include "support/LogLineCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackListener.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives a SoftwareUpdater with a manual clock and a loopback feed, then checks three things: how
// many requests reached the feed, what the updater reports and what the version file holds. A test
// sets the feed's answer, builds the updater, then moves the clock or asks for a check directly.
// The check runs on another thread, so its end has to be waited for before the file or the
// updater's state means anything.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class UpdateCheck : public testing::Test {
protected:
    test::LogLineCapture log; // first: the check's thread logs
    test::TempDir support{"qm-support"};
    // Must come after support, which its initialiser reads. The Quavermint folder is not made
    // here, so a test that finds the file afterwards has also shown that the updater creates the
    // folder.
    fs::path file = support / "Quavermint" / "available-update";
    test::LoopbackHttpServer feed;
    os::ManualExecutor mainQueue;
    // The callback that start() passes returns the negation of this, so true means a check has to
    // wait.
    std::atomic<bool> recording{false};
    // Declared last so that it is destroyed first, while the clock, the feed and the log capture
    // it works with still exist.
    std::unique_ptr<SoftwareUpdater> updater;

    // The handler outlives this call, so it holds its own copy of the version. The text goes into
    // the JSON unescaped: a backslash in it reaches the parser as the start of a JSON escape.
    void serveVersion(const std::string& version) {
        feed.setHandler([version](const test::LoopbackHttpServer::Request&) {
            return test::LoopbackHttpServer::Reply{200, {"Content-Type: application/json"},
                                                   R"({"version": ")" + version + R"("})"};
        });
    }

    // The running version is 1.3.0 here, so a feed that serves 1.3.0 offers nothing new and one
    // that serves 2.1.0 offers an update.
    void start(const std::string& feedUrl) {
        updater = std::make_unique<SoftwareUpdater>(
            [this] { return !recording.load(); },
            std::make_unique<update::UpdateFeedController>(feedUrl, "1.3.0"), mainQueue, file);
    }

    // Moves the clock on and waits until a check it started has ended.
    void advance(std::chrono::seconds by) {
        mainQueue.advance(by);
        // An ASSERT in a helper ends only the helper: a check that never ends marks the test as
        // failed, but the test's next lines still run.
        ASSERT_TRUE(test::eventually([this] { return !updater->isCheckingForUpdates(); }));
    }
};

TEST_F(UpdateCheck, TheFirstCheckIsEightSecondsAfterStartAndFindsTheVersion) {
    serveVersion("2.1.0");
    start(feed.url("/feed.json"));
    // One second short of the first check; the next advance makes it 7 + 1 = 8 and the count goes
    // from 0 to 1.
    advance(7s);
    EXPECT_EQ(feed.requestCount(), 0u);
    advance(1s);
    ASSERT_EQ(feed.requestCount(), 1u);
    EXPECT_EQ(feed.requests()[0].target, "/feed.json");
    EXPECT_TRUE(updater->isUpdateAvailable());
    EXPECT_EQ(updater->availableVersion(), "2.1.0");
    EXPECT_EQ(readFile(file), "2.1.0") << "exactly the version, five bytes, no line end";
}

TEST_F(UpdateCheck, NotFoundRemovesTheFileOfAnEarlierRun) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // updater starts.
    std::ofstream(file) << "1.9.0";
    // The same version as the running one is not newer, so the check succeeds and finds no update.
    serveVersion("1.3.0");
    start(feed.url());
    EXPECT_TRUE(fs::exists(file)) << "an earlier run's file stays until this run's first result";
    advance(8s);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(updater->isUpdateAvailable());
    EXPECT_EQ(updater->availableVersion(), "");
}

TEST_F(UpdateCheck, ALaterResultOverwritesTheEarlierOne) {
    serveVersion("2.1.0");
    start(feed.url());
    advance(8s);
    serveVersion("2.10.1");
    // Asks directly, since the next timed check is hours away. Writing over the old text must
    // leave 2.10.1 alone; appending would give 2.1.02.10.1.
    updater->checkSilently();
    ASSERT_TRUE(test::eventually([this] { return !updater->isCheckingForUpdates(); }));
    EXPECT_EQ(readFile(file), "2.10.1");
    serveVersion("1.3.0");
    updater->checkSilently();
    ASSERT_TRUE(test::eventually([this] { return !updater->isCheckingForUpdates(); }));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(UpdateCheck, AChecksWhileATakeIsRecordingIsPutOff) {
    serveVersion("2.1.0");
    recording = true;
    start(feed.url());
    advance(8s);
    updater->checkSilently();
    EXPECT_EQ(feed.requestCount(), 0u);
    EXPECT_FALSE(updater->isUpdateAvailable());
    EXPECT_FALSE(fs::exists(file));
    // Two put-offs: the timed check at 8 s and the direct call after it.
    EXPECT_EQ(log.count("QuavermintUpdaterDelegate: deferring scheduled update check", spdlog::level::info), 2);

    recording = false;
    // Checks that were put off are not made up for: the six hours bring one request, not three.
    advance(6h);
    EXPECT_EQ(feed.requestCount(), 1u) << "the next periodic check goes ahead";
    EXPECT_TRUE(updater->isUpdateAvailable());
}

TEST_F(UpdateCheck, ChecksEverySixHours) {
    serveVersion("1.3.0");
    start(feed.url());
    advance(8s);
    // 8 s + (6 h - 9 s) is one second short of six hours after the start. The period therefore
    // counts from the start and not from the first check, which would put the second one at 6 h 8
    // s.
    advance(6h - 9s);
    EXPECT_EQ(feed.requestCount(), 1u);
    advance(1s);
    EXPECT_EQ(feed.requestCount(), 2u);
    advance(6h);
    EXPECT_EQ(feed.requestCount(), 3u);
}

TEST_F(UpdateCheck, AFailedCheckLeavesTheLastResult) {
    serveVersion("2.1.0");
    start(feed.url());
    advance(8s);
    feed.answerWith(500);
    updater->checkSilently();
    ASSERT_TRUE(test::eventually([this] { return !updater->isCheckingForUpdates(); }));
    // The doubled backslash sends a JSON escape, so the feed is valid JSON whose decoded version
    // holds a line end and markup. It is the version that is refused here, not the JSON.
    serveVersion("2.1.0\\n<b>");
    updater->checkSilently();
    ASSERT_TRUE(test::eventually([this] { return !updater->isCheckingForUpdates(); }));
    // Three requests prove that both failing checks really reached the feed; otherwise the
    // unchanged file would show nothing.
    EXPECT_EQ(feed.requestCount(), 3u);
    EXPECT_TRUE(updater->isUpdateAvailable());
    EXPECT_EQ(readFile(file), "2.1.0");
    EXPECT_EQ(log.count("SoftwareUpdater: update check failed (status 500)", spdlog::level::warn), 1);
    EXPECT_EQ(log.count("SoftwareUpdater: the update feed is not readable", spdlog::level::warn), 1);
    EXPECT_FALSE(log.contains(feed.url())) << "the feed's address is never logged";
}

TEST_F(UpdateCheck, WithoutAnAddressNothingIsChecked) {
    start("");
    advance(8s);
    updater->checkSilently();
    // With the two advances, this covers the startup timer, the silent check, the user's check and
    // the periodic timer.
    updater->checkForUpdates();
    advance(6h);
    EXPECT_FALSE(updater->isCheckingForUpdates());
    EXPECT_FALSE(updater->isUpdateAvailable());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(log.contains("deferring")) << "no check to put off";
}

TEST_F(UpdateCheck, TheUsersCheckShowsItsAnswer) {
    serveVersion("2.1.0");
    std::atomic<int> shown{0};
    std::string shownVersion;
    updater = std::make_unique<SoftwareUpdater>(
        [] { return true; },
        std::make_unique<update::UpdateFeedController>(feed.url(), "1.3.0",
                                                       [&](const update::UpdateFeedController::Answer& answer) {
                                                           shownVersion = answer.version;
                                                           // Raised after shownVersion is written, so once the
                                                           // test sees 1 in this atomic it can read the plain
                                                           // string.
                                                           ++shown;
                                                       }),
        mainQueue, file);
    updater->checkForUpdates();
    ASSERT_TRUE(test::eventually([&] { return shown == 1; }));
    EXPECT_EQ(shownVersion, "2.1.0");
    // The user's check does not cancel the startup one, which still comes at 8 s and makes the
    // second request.
    advance(8s);
    EXPECT_EQ(shown, 1) << "a background check shows nothing";
    EXPECT_EQ(feed.requestCount(), 2u);
}

// Quitting destroys the updater: a check on a feed that never answers must not hold the quit for
// the check's whole time-out (15 s in the product; a minute here, far beyond the wait below).
TEST_F(UpdateCheck, QuittingAbandonsACheckOnAFeedThatNeverAnswers) {
    test::SilentTcpListener silentFeed;
    updater = std::make_unique<SoftwareUpdater>(
        [] { return true; },
        std::make_unique<update::UpdateFeedController>(silentFeed.url("/feed.json"), "1.3.0", nullptr, 60'000),
        mainQueue, file);
    // Moves the clock directly: the fixture's advance() would wait for the check to end, and this
    // one is meant to hang.
    mainQueue.advance(8s);
    ASSERT_TRUE(updater->isCheckingForUpdates());
    // Without this wait the updater could be destroyed before the check is on the network, and the
    // hard case would go untested.
    ASSERT_TRUE(test::eventually([&] { return silentFeed.connectionWaiting(); })) << "the check reached the feed";

    std::atomic<bool> gone{false};
    std::thread quit([&] {
        updater.reset();
        gone = true;
    });
    // 20 s is well below the check's 60 s time-out, so a destructor that sat the time-out through
    // would fail here.
    EXPECT_TRUE(test::eventually([&] { return gone.load(); }, 20s));
    // Needed whatever the result above, because destroying a thread that is still joinable ends
    // the process.
    quit.join();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(log.contains("update check failed")) << "an abandoned check is no failure";
}

TEST_F(UpdateCheck, TheStartupCheckOfAGoneUpdaterDoesNothing) {
    serveVersion("2.1.0");
    start(feed.url());
    updater.reset();
    // The startup task may still be queued on the clock and must notice that its updater is gone.
    // The fixture's advance() can't be used, as it would call through the empty pointer.
    mainQueue.advance(8s);
    EXPECT_EQ(feed.requestCount(), 0u);
}

} // namespace
} // namespace quavermint
