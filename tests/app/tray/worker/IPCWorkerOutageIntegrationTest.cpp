// The IPC worker while the service cannot be reached: the reason the user sees from the first
// failed poll, one report per outage that lasts 10 s (three per run at most), the repair of a
// service the supervisor has disabled, and the recovery report. The clock is the rig's.
#include "IPCWorkerRig.h"

#include "support/FunnelEventRecorder.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quavermint {
namespace {

using Rig = test::IPCWorkerRig;
using Tags = std::vector<std::pair<std::string, std::string>>;

// The string is copied while the lock is still held, because the return value is built before the
// guard is destroyed. Callers can then compare it without holding the lock.
juce::String reasonOf(Rig& rig) {
    const juce::ScopedLock hold(rig.state.lock);
    return rig.state.unreachableReason;
}

bool connectedIn(Rig& rig) {
    const juce::ScopedLock hold(rig.state.lock);
    return rig.state.connected;
}

// Polls that fail for `seconds` (one a second on the rig's clock), starting with the next pass.
void failFor(Rig& rig, int seconds) {
    // The bound is inclusive and the clock does not move after the last pass, so there is one more
    // pass than seconds. With 10, eleven passes run at 0, 1, ... 10 s and the last lands exactly
    // on the reporting threshold; with 9, the last runs at 9 s and stays under it.
    for (int i = 0; i <= seconds; ++i) {
        rig.pass();
        if (i < seconds) {
            rig.nowMs += 1000;
        }
    }
}

// Stays just under the threshold. The pass that finds the connection gone and the first pass of
// failFor share one clock reading, so the outage is 9 s old at the last failed poll.
TEST(IPCWorkerOutage, ShortOutageShowsTheReasonButReportsNothing) {
    test::FunnelEventRecorder funnel;
    Rig rig;
    rig.pass();
    {
        const juce::ScopedLock hold(rig.state.lock);
        // Non-zero values are planted so that the zero checks after the outage prove the worker
        // cleared them, rather than that they were never set. The block ends before the next pass
        // so the lock is released by then.
        rig.state.captureState = kCaptureStateCapturing;
        rig.state.sampleRate = 48000;
        rig.state.channels = 2;
        rig.state.framesCaptured = 99;
        rig.state.conflictingTools = "Loopback";
    }
    rig.stopService();
    rig.pass(); // finds the connection gone
    failFor(rig, 9);
    EXPECT_EQ(reasonOf(rig), "Background process is not running");
    {
        const juce::ScopedLock hold(rig.state.lock);
        EXPECT_FALSE(rig.state.connected);
        EXPECT_FALSE(rig.state.daemonRunning);
        EXPECT_EQ(rig.state.captureState, 0u);
        EXPECT_EQ(rig.state.sampleRate, 0u);
        EXPECT_EQ(rig.state.channels, 0u);
        EXPECT_EQ(rig.state.framesCaptured, 0u);
        EXPECT_TRUE(rig.state.conflictingTools.isEmpty());
    }
    rig.startService();
    rig.pass();
    EXPECT_TRUE(reasonOf(rig).isEmpty());
    EXPECT_TRUE(connectedIn(rig));
    // Recovery is reported only for an outage that was itself reported, so a short one leaves no
    // event at either end.
    EXPECT_TRUE(funnel.events().empty()) << "neither unreachable nor recovered";
}

// The service is already down at the first poll, so no connection is ever lost here; the outage
// counts from the first failed attempt.
TEST(IPCWorkerOutage, TenSecondsOutageIsReportedOnceWithItsDiagnosisThenRecovered) {
    test::FunnelEventRecorder funnel;
    test::LogLineCapture log;
    Rig rig;
    rig.stopService();
    failFor(rig, 10);
    // Moves the outage to 15 s, well past the threshold, to show that the report is tied to the
    // outage and not to each late poll.
    rig.nowMs += 5000;
    rig.pass(); // still the same outage: not reported again

    const auto reports = funnel.named("funnel.daemon.unreachable");
    ASSERT_EQ(reports.size(), 1u);
    const std::string uid = std::to_string(::getuid());
    // Tags is a vector of pairs, so this comparison fixes the order and the full set of tags as
    // well as their values. Adding, dropping or moving a tag in the worker fails here.
    EXPECT_EQ(reports[0].tags, (Tags{{"reason", "enoent"},
                                     {"errno", std::to_string(ENOENT)},
                                     {"agent_status", "not_installed"},
                                     {"agent_disabled", "0"},
                                     {"kickstart_exit", "0"},
                                     {"bootstrap_exit", "0"},
                                     {"in_applications", "0"},
                                     {"daemon_binary", "MISSING"},
                                     {"home_external", "0"},
                                     {"daemon_mode", "always"}}));
    EXPECT_EQ(log.count("IPCWorker: daemon unreachable for 10s \u2014 Background process is not running (errno=" +
                        std::to_string(ENOENT) + ", agent=not_installed, disabled=0, kickstart=0, bootstrap=0, "
                                                 "inApplications=0)"),
              1);
    EXPECT_EQ(rig.launchctlCalls("enable " + rig.serviceTarget()), 0) << "an enabled service is not repaired";

    rig.startService();
    rig.pass();
    EXPECT_EQ(funnel.named("funnel.daemon.recovered").size(), 1u);
    EXPECT_EQ(log.count("IPCWorker: daemon reachable again after being reported unreachable"), 1);
    // A further pass on the healthy connection must not repeat the recovery event.
    rig.pass();
    EXPECT_EQ(funnel.named("funnel.daemon.recovered").size(), 1u) << "once per outage";
}

TEST(IPCWorkerOutage, DisabledServiceIsRepairedThroughTheAgentsInOrder) {
    test::FunnelEventRecorder funnel;
    Rig rig;
    {
        const juce::ScopedLock hold(rig.state.lock);
        rig.state.daemonMode = kDaemonModeOnDemand;
    }
    // The service ran when the worker started (a service down at that moment is started on demand
    // at once), then went away and was disabled.
    rig.pass();
    rig.launchctl->disabled.insert(test::kServiceLabel);
    rig.stopService();
    rig.pass(); // finds the connection gone
    failFor(rig, 10);

    const auto reports = funnel.named("funnel.daemon.unreachable");
    ASSERT_EQ(reports.size(), 1u);
    // The diagnosis has to be gathered before the repair, since the repair clears the disabled
    // mark; taken afterwards, this tag would read 0.
    EXPECT_EQ(reports[0].tag("agent_disabled"), "1");
    EXPECT_EQ(reports[0].tag("daemon_mode"), "on-demand");
    const auto repaired = funnel.named("funnel.daemon.recovered_from_disabled");
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0].tags, (Tags{{"trigger", "auto"}}));
    EXPECT_TRUE(funnel.named("funnel.daemon.enable_failed").empty());

    // enable, then install (which loads the agent), then kickstart, in this order.
    const auto& calls = rig.launchctl->calls;
    // Gives the index of the first matching call, or calls.size() when there is none. The first
    // match belongs to the repair because the service was up at the first pass, so no earlier
    // kickstart was needed.
    const auto at = [&](const std::string& line) {
        return std::find(calls.begin(), calls.end(), line) - calls.begin();
    };
    const auto enable = at("enable " + rig.serviceTarget());
    const auto kickstart = at("kickstart -k " + rig.serviceTarget());
    // An index equal to the size means the call was never made. These two are fatal checks because
    // the loop below uses both values as bounds for indexing.
    ASSERT_LT(enable, static_cast<long>(calls.size()));
    ASSERT_LT(kickstart, static_cast<long>(calls.size()));
    EXPECT_LT(enable, kickstart);
    bool bootstrappedBetween = false;
    // Looks only at the calls from enable up to the kickstart; rfind with position 0 is a prefix
    // test, so the arguments after "bootstrap " do not matter. If the order were reversed the loop
    // would not run and the flag would stay false.
    for (auto i = enable; i < kickstart; ++i) {
        bootstrappedBetween |= calls[static_cast<std::size_t>(i)].rfind("bootstrap ", 0) == 0;
    }
    EXPECT_TRUE(bootstrappedBetween) << "installed between enabling and the kickstart";
    EXPECT_FALSE(rig.launchctl->disabled.contains(test::kServiceLabel));
    std::ifstream plist(rig.home / "Library" / "LaunchAgents" / "com.quavermint.daemon.plist");
    // A missing file gives an empty body, so the search below fails the test instead of passing
    // unnoticed.
    const std::string body{std::istreambuf_iterator<char>(plist), std::istreambuf_iterator<char>()};
    EXPECT_NE(body.find("<key>RunAtLoad</key>\n\t<false/>"), std::string::npos) << "the on-demand body";
}

TEST(IPCWorkerOutage, RepairThatCannotEnableReportsEnableFailedWithoutAKickstart) {
    test::FunnelEventRecorder funnel;
    Rig rig;
    rig.launchctl->disabled.insert(test::kServiceLabel);
    // The forced answer is keyed by the whole command line, so only enabling this service fails
    // with exit code 1.
    rig.launchctl->forcedAnswers["enable " + rig.serviceTarget()] = test::FakeLaunchctl::exited(1); // stays disabled
    rig.stopService();
    failFor(rig, 10);
    const auto failed = funnel.named("funnel.daemon.enable_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].tags, (Tags{{"trigger", "auto"}}));
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 0);
}

// Each round takes 11 s on the clock, so the outages begin at 0, 11, 22 and 33 s. The limit of
// three covers the report and the repair, but not the reason shown to the user.
TEST(IPCWorkerOutage, FourthOutageIsNeitherReportedNorRepairedButStillExplained) {
    test::FunnelEventRecorder funnel;
    Rig rig;
    for (int outage = 1; outage <= 4; ++outage) {
        rig.launchctl->disabled.insert(test::kServiceLabel); // disabled again each time
        rig.stopService();
        rig.pass(); // notices the loss (or, the first time, fails its first connection)
        failFor(rig, 10);
        // Holds after the repair too: the faked launchctl calls do not bring the socket back, so
        // the reason stays until startService.
        EXPECT_EQ(reasonOf(rig), "Background process is not running") << "outage " << outage;
        rig.startService();
        rig.pass();
        rig.nowMs += 1000;
    }
    EXPECT_EQ(funnel.named("funnel.daemon.unreachable").size(), 3u);
    // The fourth outage was never reported, so its end brings no recovery event: three, not four.
    EXPECT_EQ(funnel.named("funnel.daemon.recovered").size(), 3u);
    EXPECT_EQ(rig.launchctlCalls("enable " + rig.serviceTarget()), 3) << "no repair after the third report";
}

// The connection attempt's errno, staged through the client's socket opener.
struct ErrnoCase {
    // Describes the case in failure messages; it plays no part in the outcome.
    const char* why;
    int error;
    const char* text;
};
class ConnectErrno : public testing::TestWithParam<ErrnoCase> {};

TEST_P(ConnectErrno, PicksTheReasonText) {
    const ErrnoCase& c = GetParam();
    // Declared before the rig so that the setting is in place while the rig and the worker are
    // built and used, and is restored last.
    test::ScopedEnv noXpc("QUAVERMINT_XPC_FALLBACK", "0");
    Rig rig;
    IPCWorkerServices services = rig.services();
    // Follows the socket convention of returning -1 with the cause in errno. The case is captured
    // by reference, which is fine because the parameter outlives the test body.
    services.client.connectSocket = [&c](const std::string&) {
        errno = c.error;
        return -1;
    };
    {
        const juce::ScopedLock hold(rig.state.lock);
        // Both fields start out wrong on purpose. The text shows whether the worker replaced it,
        // and with errno 0 it must survive; connected must drop to false in every case, that one
        // included.
        rig.state.unreachableReason = "earlier text";
        rig.state.connected = true;
    }
    // A separate worker built on the altered services, sharing the rig's state so that the helpers
    // above read its result.
    IPCWorker worker(rig.state, rig.updates, services);
    worker.runPass();
    EXPECT_EQ(reasonOf(rig), c.text) << c.why;
    EXPECT_FALSE(connectedIn(rig)) << c.why;
}

// EPERM and EACCES share one text, and ENETDOWN stands for any errno without a text of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectErrno,
    testing::Values(ErrnoCase{"nothing at the path", ENOENT, "Background process is not running"},
                    ErrnoCase{"refused by the system", EPERM, "Blocked from reaching the background process"},
                    ErrnoCase{"no access", EACCES, "Blocked from reaching the background process"},
                    ErrnoCase{"nobody accepts", ECONNREFUSED, "Background process started but stopped responding"},
                    ErrnoCase{"something else", ENETDOWN, "Cannot reach the background process"},
                    ErrnoCase{"no errno: the earlier text stays", 0, "earlier text"}));

TEST(IPCWorkerOutage, SocketFileWithoutListenerReadsAsStoppedResponding) {
    Rig rig;
    rig.stopService();
    // A socket file that nobody listens on, as a crashed service leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zero-filled, so copying at most one byte less than the size of sun_path leaves the path
    // terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, rig.socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding creates the file, and closing the descriptor does not remove it. As listen is never
    // called, a connection attempt is refused rather than finding nothing, which selects the other
    // text. Binding fails if the path already exists, so stopService has to come first.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    rig.pass();
    EXPECT_EQ(reasonOf(rig), "Background process started but stopped responding");
}

// The service is never stopped and the clock never moves, so the repair here comes from the
// request alone and not from a 10 s outage.
TEST(IPCWorkerOutage, StartDaemonRequestRepairsADisabledServiceWithItsKickstartTag) {
    test::FunnelEventRecorder funnel;
    test::LogLineCapture log;
    Rig rig;
    rig.launchctl->disabled.insert(test::kServiceLabel);
    rig.worker().requestStartDaemon();
    rig.pass();
    // The first kickstart finds the agent not loaded (bootstrap refused while disabled).
    EXPECT_EQ(log.count("IPCWorker: launchctl kickstart exited " + std::to_string(test::FakeLaunchctl::kNotFound)), 1);
    const auto repaired = funnel.named("funnel.daemon.recovered_from_disabled");
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0].tags, (Tags{{"kickstart_exit", "0"}}));
    // One kickstart before the repair and one after it. The tag above carries the exit code of the
    // second, 0, not the failure of the first.
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 2);
    EXPECT_EQ(log.count("IPCWorker: self-repair SUCCEEDED (kickstart exit 0)"), 1);
}

TEST(IPCWorkerOutage, StartDaemonRequestThatCannotEnableReportsTheFirstKickstart) {
    test::FunnelEventRecorder funnel;
    Rig rig;
    rig.launchctl->disabled.insert(test::kServiceLabel);
    rig.launchctl->forcedAnswers["enable " + rig.serviceTarget()] = test::FakeLaunchctl::exited(1);
    rig.worker().requestStartDaemon();
    rig.pass();
    const auto failed = funnel.named("funnel.daemon.enable_failed");
    ASSERT_EQ(failed.size(), 1u);
    // With enabling refused there is no second kickstart, so the tag carries the exit code of the
    // first, kNotFound. In the outage-driven repair the same event carries the trigger tag
    // instead.
    EXPECT_EQ(failed[0].tags, (Tags{{"kickstart_exit", std::to_string(test::FakeLaunchctl::kNotFound)}}));
}

} // namespace
} // namespace quavermint
