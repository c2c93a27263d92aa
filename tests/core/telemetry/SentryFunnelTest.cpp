/*
 * Follows funnel events from the capture functions to the installed forwarder. The fixture
 * installs a recorder that appends each event to a global list, and the tests compare that list
 * with the calls they made. Captured errors take another path and are looked for in the log.
 */
#include "core/telemetry/Sentry.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace quavermint {
namespace {

struct Forwarded {
    std::string name;
    sentry::Tags tags;
};

// Held for each append, so that events forwarded from several threads cannot damage the list.
std::mutex g_forwardedMutex;
std::vector<Forwarded> g_forwarded;

void recordForwarded(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags) {
    std::lock_guard lock(g_forwardedMutex);
    g_forwarded.push_back({name, tags});
}

class SentryFunnel : public testing::Test {
protected:
    // The list is global and outlives a test, so it is emptied before the recorder is installed.
    void SetUp() override {
        g_forwarded.clear();
        sentry::setFunnelForwarder(recordForwarded);
    }
    // The forwarder is set process-wide; removing it keeps later tests from writing to this list.
    void TearDown() override { sentry::setFunnelForwarder(nullptr); }
};

TEST_F(SentryFunnel, EventsReachTheForwarderWithTheirTags) {
    sentry::captureFunnelEvent("funnel.first_launch");
    sentry::captureFunnelEvent("funnel.capture.started", {{"mode", "system"}, {"", "x"}});
    sentry::captureFunnelEventWithLogs("funnel.capture.failed", {{"code", "2"}});
    ASSERT_EQ(g_forwarded.size(), 3u);
    EXPECT_EQ(g_forwarded[0].name, "funnel.first_launch");
    EXPECT_TRUE(g_forwarded[0].tags.empty());
    EXPECT_EQ(g_forwarded[1].tags, (sentry::Tags{{"mode", "system"}, {"", "x"}})) << "passed on unchanged";
    EXPECT_EQ(g_forwarded[2].name, "funnel.capture.failed");
}

TEST_F(SentryFunnel, ThrottleKeyIsNameAndDetailKey) {
    sentry::captureFunnelEventThrottled("funnel.t1", {}, "a", 300);
    sentry::captureFunnelEventThrottled("funnel.t1", {}, "a", 300);
    sentry::captureFunnelEventThrottled("funnel.t1", {}, "b", 300);
    sentry::captureFunnelEventThrottled("funnel.t2", {}, "a", 300);
    // Of the four calls only the second repeats both name and detail key within 300 seconds, so
    // three get through: t1 with a, t1 with b, and t2 with a.
    ASSERT_EQ(g_forwarded.size(), 3u);
}

TEST_F(SentryFunnel, EventsWithoutAForwarderGoNowhereAndAreNotHandedOnLater) {
    sentry::setFunnelForwarder(nullptr);
    sentry::captureFunnelEvent("funnel.nobody_listens");
    sentry::setFunnelForwarder(recordForwarded);
    sentry::captureFunnelEvent("funnel.listened_to");
    ASSERT_EQ(g_forwarded.size(), 1u) << "a removed forwarder gets nothing; nothing is held back for the next";
    EXPECT_EQ(g_forwarded[0].name, "funnel.listened_to");
}

TEST_F(SentryFunnel, CaptureErrorWithoutARunningReporterIsLoggedWithItsCode) {
    test::LogLineCapture log;
    sentry::captureError("SystemAudioSource", MediaFilterError{2});
    sentry::captureError("Mixer", {0x300});
    // The code is logged in hexadecimal, whether it comes from a named constant or a plain number.
    EXPECT_EQ(log.count("Sentry captureError: SystemAudioSource (0x2)"), 1);
    EXPECT_EQ(log.count("Sentry captureError: Mixer (0x300)"), 1);
    EXPECT_TRUE(g_forwarded.empty()) << "an error is no funnel event";
}

} // namespace
} // namespace quavermint
