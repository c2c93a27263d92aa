// The IPC worker against a scripted fake service: hello and settings on every new connection, the
// pending-request slot, StartCapture with its acknowledgement, the status poll and the
// notifications it publishes into AppState.
#include "IPCWorkerRig.h"

#include "app/tray/state/StartAcknowledgement.h"
#include "core/ipc/Notifications.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/RoutingTool.h"
#include "core/ipc/TextField.h"
#include "core/ring/SharedRingMapping.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quavermint {
namespace {

using ipc::MessageType;
using Rig = test::IPCWorkerRig;
using test::FakeControlServer;

// Puts the notifications in front of the standard reply, so the client meets them while it is
// still waiting for the answer to its request.
std::vector<FakeControlServer::Bytes> withNotifications(std::vector<FakeControlServer::Bytes> notes,
                                                        const FakeControlServer::Request& request) {
    for (auto& reply : FakeControlServer::standardReply(request)) {
        notes.push_back(std::move(reply));
    }
    return notes;
}

// Builds the notice that a capture has ended. An empty text is allowed and is used below as a
// notice that must have no effect.
FakeControlServer::Bytes captureStopped(const std::string& text) {
    ipc::CaptureStoppedNotification note{};
    note.code = ipc::kCaptureStoppedCode;
    ipc::writeTextField(note.text, text);
    return FakeControlServer::message(ipc::toWire(MessageType::CaptureStoppedNotification), note);
}

FakeControlServer::Bytes versionMismatch(const std::string& host) {
    // The 1, 3, 0 in the middle is the service's version, which the notification test finds again
    // in versionMismatchDaemon. The host name starts empty and is filled in below.
    ipc::VersionMismatchNotification note{1, 1, 2, 9, 1, 3, 0, 2, {}};
    ipc::writeTextField(note.hostName, host);
    return FakeControlServer::message(ipc::toWire(MessageType::VersionMismatchNotification), note);
}

TEST(IPCWorker, FirstPassGreetsAsTheApplicationAndPushesSettingsBeforeTheStatus) {
    test::LogLineCapture log;
    Rig rig;
    // Both settings are switched off before the first pass, so the zeros checked below come from
    // these requests.
    rig.worker().requestSetFeedbackProtection(false);
    rig.worker().requestSetLevelCompensation(false);
    rig.pass();

    std::vector<std::uint32_t> types;
    for (const auto& request : rig.service->requests()) {
        types.push_back(request.header.type);
    }
    // The wire numbers are written out, so renumbering a message type would fail here even if both
    // ends of the program agreed on it. The order matters too: hello opens the connection and the
    // status comes after the settings.
    EXPECT_EQ(types, (std::vector<std::uint32_t>{6, 5, 8, 11, 3})) << "hello, FP, level comp, source, status";
    const auto hello = Rig::payloadOf<ipc::ClientHelloPayload>(rig.requestsOf(MessageType::ClientHello).at(0));
    EXPECT_EQ(hello.clientType, 2u);
    EXPECT_EQ(std::vector<std::uint32_t>({hello.versionMajor, hello.versionMinor, hello.versionPatch}),
              (std::vector<std::uint32_t>{1, 3, 0}));
    EXPECT_EQ(ipc::readTextField(hello.name), "Quavermint");
    EXPECT_EQ(Rig::payloadOf<ipc::EnablePayload>(rig.requestsOf(MessageType::SetFeedbackProtection).at(0)).enabled,
              0u);
    EXPECT_EQ(Rig::payloadOf<ipc::EnablePayload>(rig.requestsOf(MessageType::SetLevelCompensation).at(0)).enabled,
              0u);
    EXPECT_EQ(log.count("IPCWorker: connected to daemon"), 1);
    EXPECT_EQ(log.count("IPCWorker: ClientHello OK, daemon version=1.3.0"), 1);

    const juce::ScopedLock hold(rig.state.lock);
    EXPECT_TRUE(rig.state.connected);
    EXPECT_TRUE(rig.state.daemonRunning);
    EXPECT_TRUE(rig.state.unreachableReason.isEmpty());
}

TEST(IPCWorker, LaterPassesSendOnlyTheStatusUntilSomethingChanges) {
    Rig rig;
    rig.pass();
    // The first pass connects and sends the greeting and the settings. Counting from here leaves
    // just what a quiet pass adds.
    const std::size_t before = rig.service->requests().size();
    rig.pass();
    const auto requests = rig.service->requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().header.type, ipc::toWire(MessageType::QueryStatus));

    rig.worker().requestSetLevelCompensation(true);
    rig.pass();
    // The two are the one sent on connecting and the one for this change. The other setting stays
    // at its single initial send, so a change does not resend both.
    ASSERT_EQ(rig.requestsOf(MessageType::SetLevelCompensation).size(), 2u);
    EXPECT_EQ(rig.requestsOf(MessageType::SetFeedbackProtection).size(), 1u);
}

TEST(IPCWorker, StatusReplyFillsTheServiceFields) {
    Rig rig;
    rig.snapshot.companionPids = {4000};
    // The tools are a bit set and hold no order of their own. The text expected below, with
    // SoundSource before Loopback, therefore comes from the order in which the worker lists them.
    rig.snapshot.routingTools = ipc::RoutingTool::Loopback | ipc::RoutingTool::SoundSource;
    // Replaces just the status reply. The greeting and the settings still get standard answers,
    // without which the first pass would not reach the status.
    rig.service->setScript([](const FakeControlServer::Request& request) -> std::vector<FakeControlServer::Bytes> {
        if (request.header.type != ipc::toWire(MessageType::QueryStatus)) {
            return FakeControlServer::standardReply(request);
        }
        ipc::StatusReplyPayload status{};
        status.state = 1;
        status.sampleRate = 44100;
        status.channels = 2;
        // A zero here must show up in two fields: permissionOk as false and capturePermission as
        // denied.
        status.permissionOk = 0;
        status.framesCaptured = 12345;
        ipc::writeTextField(status.lastError, "tap went deaf");
        status.peakLeft = 0.5f;
        status.peakRight = 0.25f;
        status.excludedPidCount = 3;
        ipc::writeTextField(status.excludedHost, "Ardour");
        return {FakeControlServer::message(ipc::toWire(MessageType::QueryStatus) | ipc::kReplyFlag, status)};
    });
    {
        // Seeds the state as if chosen applications had been found missing earlier, so the test
        // can see the running capture clear both fields.
        const juce::ScopedLock hold(rig.state.lock);
        rig.state.sourceUnavailable = true;
        rig.state.missingChosenApps = {"Spotify"};
    }
    rig.pass();

    const juce::ScopedLock hold(rig.state.lock);
    EXPECT_EQ(rig.state.captureState, 1u);
    EXPECT_EQ(rig.state.sampleRate, 44100u);
    EXPECT_EQ(rig.state.channels, 2u);
    EXPECT_FALSE(rig.state.permissionOk);
    EXPECT_EQ(rig.state.capturePermission, kCapturePermissionDenied);
    EXPECT_EQ(rig.state.framesCaptured, 12345u);
    EXPECT_EQ(rig.state.lastError, "tap went deaf");
    EXPECT_EQ(rig.state.servicePeak[0], 0.5f);
    EXPECT_EQ(rig.state.servicePeak[1], 0.25f);
    EXPECT_EQ(rig.state.excludedPidCount, 3u);
    EXPECT_EQ(rig.state.excludedHost, "Ardour");
    EXPECT_EQ(rig.state.conflictingTools, "SoundSource, Loopback");
    EXPECT_FALSE(rig.state.sourceUnavailable) << "a running capture ends the unavailable note";
    EXPECT_TRUE(rig.state.missingChosenApps.empty());
}

TEST(IPCWorker, FailedStatusKeepsTheOldFieldsButStillCountsAsConnected) {
    Rig rig;
    rig.pass();
    {
        const juce::ScopedLock hold(rig.state.lock);
        // Values the service did not send, so a status that wrongly overwrote them, with zeros or
        // defaults, would be noticed.
        rig.state.sampleRate = 96000; // as a previous poll left it
        rig.state.conflictingTools = "Loopback";
    }
    rig.service->setScript([](const FakeControlServer::Request& request) -> std::vector<FakeControlServer::Bytes> {
        if (request.header.type == ipc::toWire(MessageType::QueryStatus)) {
            // A reply of the wrong type: the client drops the exchange.
            return {FakeControlServer::message(ipc::toWire(MessageType::Heartbeat) | ipc::kReplyFlag)};
        }
        return FakeControlServer::standardReply(request);
    });
    rig.pass();
    const juce::ScopedLock hold(rig.state.lock);
    EXPECT_EQ(rig.state.sampleRate, 96000u);
    EXPECT_EQ(rig.state.conflictingTools, "Loopback");
    // A failed exchange is not treated as a lost service, so a single bad reply does not make the
    // state flicker.
    EXPECT_TRUE(rig.state.connected);
}

TEST(IPCWorker, OneNotificationPerPassInArrivalOrder) {
    Rig rig;
    rig.pass();
    bool sent = false;
    rig.service->setScript([&sent](const FakeControlServer::Request& request) {
        // Both notifications travel with one status reply. The flag keeps later replies free of
        // them, so whatever the next pass publishes was left waiting from this one.
        if (request.header.type == ipc::toWire(MessageType::QueryStatus) && !sent) {
            sent = true;
            return withNotifications({captureStopped("Spotify quit, so the capture stopped."), versionMismatch("")},
                                     request);
        }
        return FakeControlServer::standardReply(request);
    });
    rig.pass();
    {
        const juce::ScopedLock hold(rig.state.lock);
        EXPECT_TRUE(rig.state.daemonNoticePending);
        EXPECT_TRUE(rig.state.captureEndedByDaemon);
        EXPECT_EQ(rig.state.daemonNotice, "Spotify quit, so the capture stopped.");
        // Publishing both at once would be wrong even though both have arrived by now.
        EXPECT_FALSE(rig.state.versionMismatchPending) << "the second notification waits for the next pass";
    }
    rig.pass();
    const juce::ScopedLock hold(rig.state.lock);
    EXPECT_TRUE(rig.state.versionMismatchPending);
    // The notification was built with an empty host name, so the worker puts in a general phrase
    // that can be shown in a message.
    EXPECT_EQ(rig.state.versionMismatchHost, "your DAW") << "a mismatch that names no host";
    EXPECT_EQ(rig.state.versionMismatchDaemon, (std::array<std::uint32_t, 3>{1, 3, 0}));
}

TEST(IPCWorker, EmptyCaptureStoppedAndCaptureStateNotificationsChangeNothing) {
    test::LogLineCapture log;
    Rig rig;
    rig.pass();
    int statusCalls = 0;
    rig.service->setScript([&statusCalls](const FakeControlServer::Request& request) {
        // The type is tested first, so the counter moves on status requests alone, and the
        // notifications go out with the first of them.
        if (request.header.type == ipc::toWire(MessageType::QueryStatus) && statusCalls++ == 0) {
            const ipc::CaptureStateNotification state{1, 0, 48000, 2};
            return withNotifications(
                {captureStopped(""),
                 FakeControlServer::message(ipc::toWire(MessageType::CaptureStateNotification), state)},
                request);
        }
        return FakeControlServer::standardReply(request);
    });
    // Two passes are needed, because each takes one notification: first the stop without text,
    // then the capture state.
    rig.pass();
    rig.pass();
    // The capture-state notification is reported as an unknown type, so it must not reach
    // AppState. The empty stop is not part of this count.
    EXPECT_EQ(log.count("IPCWorker: ignoring unknown notification type 0x0202"), 1);
    const juce::ScopedLock hold(rig.state.lock);
    EXPECT_FALSE(rig.state.daemonNoticePending);
    EXPECT_FALSE(rig.state.captureEndedByDaemon);
    EXPECT_TRUE(rig.state.daemonNotice.isEmpty());
}

TEST(IPCWorker, SourceUnavailableListsTheSavedChosenApplications) {
    Rig rig;
    SourceSelection selection;
    selection.chosen = true;
    // The second application has no name, which tests what is listed in its place: its key.
    selection.apps = {{"com.spotify.client", "Spotify", 1.0f}, {"org.example.nameless", "", 1.0f}};
    rig.saveSelection(selection);
    rig.pass();
    int statusCalls = 0;
    rig.service->setScript([&statusCalls](const FakeControlServer::Request& request) {
        // The notice goes out with the first two status replies, so the second pass receives it
        // while the source is already unavailable.
        if (request.header.type == ipc::toWire(MessageType::QueryStatus) && statusCalls++ < 2) {
            const ipc::SourceUnavailableNotification note{9, 1}; // the count is not what the list comes from
            return withNotifications(
                {FakeControlServer::message(ipc::toWire(MessageType::SourceUnavailableNotification), note)}, request);
        }
        return FakeControlServer::standardReply(request);
    });
    rig.pass();
    {
        const juce::ScopedLock hold(rig.state.lock);
        EXPECT_TRUE(rig.state.sourceUnavailable);
        EXPECT_TRUE(rig.state.sourceUnavailableNew);
        EXPECT_EQ(rig.state.missingChosenApps, (std::vector<std::string>{"Spotify", "org.example.nameless"}));
        rig.state.sourceUnavailableNew = false; // as the user interface consumes it
    }
    // The test has cleared the new flag as a reader would. A repeated notice must not set it
    // again, or the user would be told the same thing twice.
    rig.pass();
    const juce::ScopedLock hold(rig.state.lock);
    EXPECT_FALSE(rig.state.sourceUnavailableNew) << "already unavailable: not new again";
}

// One saved source that is not chosen applications. The text says why and is printed when a check
// fails.
struct StaleNoticeCase {
    const char* why;
    bool chosen;
    bool inputOn;
};

class StaleSourceUnavailable : public testing::TestWithParam<StaleNoticeCase> {};

// "Use system audio" (or an input) saved while the service's notice about the chosen applications
// was still on its way: the notice is about a source the user has left, and nobody is told.
TEST_P(StaleSourceUnavailable, IsIgnoredWhenTheSavedSourceIsNotChosenApplications) {
    const StaleNoticeCase& c = GetParam();
    test::LogLineCapture log;
    Rig rig;
    SourceSelection selection;
    selection.chosen = c.chosen;
    selection.inputOn = c.inputOn;
    selection.apps = {{"com.spotify.client", "Spotify", 1.0f}};
    rig.saveSelection(selection);
    rig.pass();
    // The notice comes with every status reply. A single pass sends one status, which is why
    // exactly one log line is expected below.
    rig.service->setScript([](const FakeControlServer::Request& request) {
        if (request.header.type == ipc::toWire(MessageType::QueryStatus)) {
            const ipc::SourceUnavailableNotification note{1, 1};
            return withNotifications(
                {FakeControlServer::message(ipc::toWire(MessageType::SourceUnavailableNotification), note)}, request);
        }
        return FakeControlServer::standardReply(request);
    });
    rig.pass();
    const juce::ScopedLock hold(rig.state.lock);
    EXPECT_FALSE(rig.state.sourceUnavailable) << c.why;
    EXPECT_FALSE(rig.state.sourceUnavailableNew) << c.why;
    EXPECT_TRUE(rig.state.missingChosenApps.empty()) << c.why;
    EXPECT_EQ(log.count("IPCWorker: ignoring a source-unavailable notice"), 1) << c.why;
}

// In the second case chosen and inputOn are both true and the notice is still ignored, so it is
// not enough for the worker to look at chosen alone.
INSTANTIATE_TEST_SUITE_P(Sources, StaleSourceUnavailable, testing::Values(
    StaleNoticeCase{"system audio, the list kept for later", false, false},
    StaleNoticeCase{"the input device wins over the chosen applications", true, true},
    StaleNoticeCase{"the input device alone", false, true}));

TEST(IPCWorker, StartCaptureSendsTheResolvedPidsAndPublishesTheRate) {
    Rig rig;
    SourceSelection selection;
    selection.chosen = true;
    selection.apps = {{"com.example.a", "A", 1.0f}, {"com.example.b", "B", 1.0f}};
    rig.saveSelection(selection);
    // A has two processes, B has none and C runs without being chosen. The request must therefore
    // hold one pid for A and nothing for the others.
    rig.apps = {test::app("com.example.a", 501), test::app("com.example.a", 502), test::app("com.example.c", 700)};
    rig.pass();
    // Acknowledgements are counted, not flagged. startAcknowledgedRate is asked about those after
    // this count, so an earlier one cannot be mistaken for the answer to this request.
    const std::uint32_t baseline = startAcknowledgementCount(rig.state);

    rig.worker().requestStartCapture(44100, 2, 256, true, {"com.example.a", "com.example.b"});
    rig.pass();
    const auto starts = rig.requestsOf(MessageType::StartCapture);
    ASSERT_EQ(starts.size(), 1u);
    const auto request = Rig::payloadOf<ipc::StartCaptureRequestPayload>(starts[0]);
    EXPECT_EQ(request.sampleRate, 44100u);
    EXPECT_EQ(request.channels, 2u);
    EXPECT_EQ(request.bufferFrames, 256u);
    EXPECT_EQ(request.mode, static_cast<std::uint32_t>(ipc::CaptureMode::ChosenApps));
    ASSERT_EQ(request.appPidCount, 1u) << "one pid per key; com.example.b does not run";
    EXPECT_EQ(request.appPids[0], 501u);
    EXPECT_EQ(request.excludePidCount, 0u);
    // The request asked for 44100 and the service answered 48000. The published rate is the one in
    // the reply, so a reader must not assume it got what it asked for.
    EXPECT_EQ(startAcknowledgedRate(rig.state, baseline), 48000u) << "the fake service's actual rate";
}

TEST(IPCWorker, ChosenApplicationsOfWhichNoneRunsSendNothingButAcknowledgeRateZero) {
    Rig rig;
    rig.apps = {test::app("com.example.c", 700)};
    rig.pass();
    // Neither key is among the running applications. Sending a start with an empty pid list would
    // not express that, so the worker answers the request itself.
    rig.worker().requestStartCapture(48000, 2, 512, true, {"com.example.a", "com.example.b"});
    rig.pass();
    EXPECT_TRUE(rig.requestsOf(MessageType::StartCapture).empty());
    EXPECT_EQ(startAcknowledgementCount(rig.state), 1u);
    // Rate 0 is an answer, not a missing value: whoever waits for the acknowledgement is released
    // and can tell that no capture started.
    EXPECT_EQ(startAcknowledgedRate(rig.state, 0), 0u);

    rig.worker().requestStartCapture(48000, 2, 512, true, {});
    rig.pass();
    EXPECT_TRUE(rig.requestsOf(MessageType::StartCapture).empty()) << "an empty chosen list sends nothing either";
    EXPECT_EQ(startAcknowledgementCount(rig.state), 2u);
}

TEST(IPCWorker, UnreachableServiceGetsNoStartCaptureAndNoAcknowledgement) {
    test::LogLineCapture log;
    Rig rig;
    rig.stopService();
    rig.worker().requestStartCapture(48000, 2, 512, false, {});
    rig.pass();
    // Unlike the case where no chosen application runs, an unreachable service leaves the count
    // alone, so a waiting caller learns nothing from it.
    EXPECT_EQ(startAcknowledgementCount(rig.state), 0u);
    EXPECT_EQ(log.count("IPCWorker: cannot StartCapture \u2014 not connected"), 1);
}

TEST(IPCWorker, SavedInputSourceTurnsAChosenRequestIntoAnInputCaptureWithoutPids) {
    Rig rig;
    SourceSelection selection;
    selection.chosen = true;
    selection.apps = {{"com.example.a", "A", 1.0f}};
    // The request below still asks for chosen applications and names one that runs. The saved
    // input switch has to override both.
    selection.inputOn = true;
    rig.saveSelection(selection);
    rig.apps = {test::app("com.example.a", 501)};
    rig.pass();
    rig.worker().requestStartCapture(48000, 2, 512, true, {"com.example.a"});
    rig.pass();
    const auto starts = rig.requestsOf(MessageType::StartCapture);
    ASSERT_EQ(starts.size(), 1u);
    const auto request = Rig::payloadOf<ipc::StartCaptureRequestPayload>(starts[0]);
    EXPECT_EQ(request.mode, static_cast<std::uint32_t>(ipc::CaptureMode::InputDevice));
    EXPECT_EQ(request.appPidCount, 0u);
}

TEST(IPCWorker, StartThenStopQueuedInOnePassSendsOnlyTheStop) {
    Rig rig;
    rig.pass();
    rig.worker().requestStartCapture(48000, 2, 512, false, {});
    // Both calls come before a pass, and the later request takes the place of the earlier one. A
    // capture that was already called off is thus never started.
    rig.worker().requestStopCapture();
    rig.pass();
    EXPECT_TRUE(rig.requestsOf(MessageType::StartCapture).empty());
    EXPECT_EQ(rig.requestsOf(MessageType::StopCapture).size(), 1u);
    // The replaced start is not acknowledged either, since it was never handled.
    EXPECT_EQ(startAcknowledgementCount(rig.state), 0u);
}

TEST(IPCWorker, StopWhileUnreachableSendsNothing) {
    Rig rig;
    rig.stopService();
    rig.worker().requestStopCapture();
    rig.pass();
    // The service comes back before the next pass. Had the stop been kept, it would be sent now
    // and could end a capture begun in the meantime.
    rig.startService();
    rig.pass();
    EXPECT_TRUE(rig.requestsOf(MessageType::StopCapture).empty()) << "the request is not kept for later";
}

TEST(IPCWorker, EveryReconnectionGreetsAgainAndResendsBothSettingsAndTheSource) {
    Rig rig;
    rig.worker().requestSetFeedbackProtection(false);
    rig.worker().requestSetLevelCompensation(false);
    rig.pass();

    rig.stopService(); // the service restarts with its own defaults
    rig.startService();
    // The first pass reconnects and resends. The second must add nothing, so the counts below also
    // show that the resend happens once per connection.
    rig.pass();
    rig.pass();

    // The counts cover the restarted service alone: the greeting of the first connection went to
    // the one before and is not among them.
    ASSERT_EQ(rig.requestsOf(MessageType::ClientHello).size(), 1u);
    const auto fp = rig.requestsOf(MessageType::SetFeedbackProtection);
    const auto lc = rig.requestsOf(MessageType::SetLevelCompensation);
    ASSERT_EQ(fp.size(), 1u);
    ASSERT_EQ(lc.size(), 1u);
    EXPECT_EQ(Rig::payloadOf<ipc::EnablePayload>(fp[0]).enabled, 0u);
    EXPECT_EQ(Rig::payloadOf<ipc::EnablePayload>(lc[0]).enabled, 0u) << "the service's default would differ";
    EXPECT_EQ(rig.requestsOf(MessageType::SetCaptureSource).size(), 1u) << "the restarted service learns the source";
}

TEST(IPCWorker, StartMarkerWhileConnectedIsDeletedAndStartsNothing) {
    Rig rig;
    rig.pass();
    // The folder has to exist before the marker can be written, as opening a file does not create
    // its parent.
    std::filesystem::create_directory(rig.runFolder);
    std::ofstream(rig.runFolder / "start-daemon-request") << "1";
    rig.pass();
    // The marker is removed even though there is nothing to start. If it stayed, it would start
    // the service at some later disconnection.
    EXPECT_FALSE(std::filesystem::exists(rig.runFolder / "start-daemon-request"));
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 0);
    // No pause means that the worker did not go down the path that starts the service and waits
    // for it.
    EXPECT_TRUE(rig.pauses.empty());
}

TEST(IPCWorker, StartMarkerWhileDisconnectedStartsTheServiceOnceThenWaits) {
    test::LogLineCapture log;
    Rig rig;
    rig.stopService();
    std::filesystem::create_directory(rig.runFolder);
    std::ofstream(rig.runFolder / "start-daemon-request") << "1";
    rig.pass();
    EXPECT_FALSE(std::filesystem::exists(rig.runFolder / "start-daemon-request"));
    EXPECT_EQ(log.count("IPCWorker: VST start-daemon marker found"), 1);
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 1);
    // The pause after the start is recorded by the rig, and there must be exactly one, of 500.
    EXPECT_EQ(rig.pauses, std::vector<int>{500});
    EXPECT_TRUE(rig.launchctl->loaded.contains(test::kServiceLabel)) << "installed through the agent";
    // The service is still down in this pass, so just the deleted marker keeps it from being
    // started again.
    rig.pass();
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 1) << "the marker is gone";
}

TEST(IPCWorker, StartDaemonRequestInstallsForTheModeAndKickstartsWhateverTheConnection) {
    Rig rig;
    rig.pass();
    {
        // The mode is set under the lock like the other fields of the state, and before the
        // request, because it decides which plist is installed.
        const juce::ScopedLock hold(rig.state.lock);
        rig.state.daemonMode = kDaemonModeOnDemand;
    }
    rig.worker().requestStartDaemon();
    // The worker is connected at this point, yet an explicit request still restarts the service,
    // unlike the marker file, which is dropped while connected.
    rig.pass();
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 1);
    EXPECT_EQ(rig.pauses, std::vector<int>{500});
    std::ifstream plist(rig.home / "Library" / "LaunchAgents" / "com.quavermint.daemon.plist");
    const std::string body{std::istreambuf_iterator<char>(plist), std::istreambuf_iterator<char>()};
    // KeepAlive set to true tells launchd to restart the service whenever it ends, which on-demand
    // mode must not ask for.
    EXPECT_EQ(body.find("<key>KeepAlive</key>\n\t<true/>"), std::string::npos) << "the on-demand body";
}

// In on-demand mode the service runs only when the application starts it: nothing else would (a
// connection to the sandbox endpoint starts nothing here).
TEST(IPCWorker, OnDemandModeStartsAServiceThatIsDownAtTheFirstPass) {
    test::LogLineCapture log;
    Rig rig;
    rig.stopService();
    // The hook plays the part of launchd: the fake service comes up during the kickstart call, in
    // the middle of the pass.
    rig.launchctl->onKickstart = [&](const std::string&) { rig.startService(); };
    {
        const juce::ScopedLock hold(rig.state.lock);
        rig.state.daemonMode = kDaemonModeOnDemand;
    }
    rig.pass();
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 1);
    EXPECT_EQ(log.count("IPCWorker: on-demand mode: the service is not running (the application started); starting it"),
              1);
    ASSERT_TRUE(rig.service) << "the agent's kickstart started it";
    // The start comes before the attempt to connect is given up for this pass, so the application
    // does not have to wait for another one.
    EXPECT_EQ(rig.requestsOf(MessageType::ClientHello).size(), 1u) << "connected in the same pass";
    rig.pass();
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 1) << "started once";
}

TEST(IPCWorker, OnDemandModeStartsTheServiceWhenACaptureIsAskedForWhileItIsDown) {
    Rig rig;
    {
        const juce::ScopedLock hold(rig.state.lock);
        rig.state.daemonMode = kDaemonModeOnDemand;
    }
    rig.pass();
    rig.stopService(); // it ended (the last take's quit, a crash) after the application started
    // An idle pass with the service down. The single kickstart expected below covers this pass
    // too, so the worker must leave the service alone until a capture is asked for.
    rig.pass();
    // Installed just before the request, so the service can return through the kickstart that the
    // request causes.
    rig.launchctl->onKickstart = [&](const std::string&) { rig.startService(); };
    const std::uint32_t baseline = startAcknowledgementCount(rig.state);
    rig.worker().requestStartCapture(48000, 2, 512, false, {});
    rig.pass();
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 1);
    ASSERT_TRUE(rig.service) << "the agent's kickstart started it";
    EXPECT_EQ(rig.requestsOf(MessageType::StartCapture).size(), 1u) << "asked of the service it started";
    // The start is acknowledged as usual, so the caller need not know that the service had to be
    // started first.
    EXPECT_TRUE(startAcknowledgedRate(rig.state, baseline).has_value());
}

TEST(IPCWorker, AlwaysOnModeLeavesAServiceThatIsDownToItsAgent) {
    Rig rig;
    rig.stopService();
    rig.pass();
    // The idle pass above and this request are both tried, as those are the two occasions on which
    // on-demand mode would start the service.
    rig.worker().requestStartCapture(48000, 2, 512, false, {});
    rig.pass();
    EXPECT_EQ(rig.launchctlCalls("kickstart -k " + rig.serviceTarget()), 0) << "KeepAlive brings it back";
}

// A take's capture that ended with a lost connection is asked for again only when the take still
// runs and the worker reaches the same service (its ring unchanged); a restarted service's new ring
// belongs to no take.
struct ResumeCase {
    const char* why;
    // Whether the take is still running when the connection is lost.
    bool recording;
    // Whether the service comes back with a new ring under the same name, which is how a restart
    // is told from a lost connection.
    bool newRing;
    bool askedAgain;
};

class TakeCaptureAfterReconnection : public testing::TestWithParam<ResumeCase> {};

TEST_P(TakeCaptureAfterReconnection, IsAskedForAgainOnlyForARunningTakeOnTheSameRing) {
    const ResumeCase& c = GetParam();
    Rig rig;
    // Stands in for the service's ring. It must exist before the first pass, so that the worker
    // can tell later whether the ring is still the same one.
    SharedRingMapping ring = SharedRingMapping::create(rig.ringName);
    ASSERT_TRUE(ring);
    rig.pass();
    rig.worker().requestStartCapture(48000, 2, 512, false, {});
    rig.pass();
    ASSERT_EQ(rig.requestsOf(MessageType::StartCapture).size(), 1u);
    {
        // The capture is started first and the take is marked afterwards, so all cases share the
        // same start and differ just from here on.
        const juce::ScopedLock hold(rig.state.lock);
        rig.state.recording = c.recording;
    }

    test::LogLineCapture log;
    rig.stopService(); // the connection is lost
    // This pass runs while the service is down, so the worker notices the loss before anything
    // comes back.
    rig.pass();
    if (c.newRing) {
        // Creates another ring under the same name, so the name alone cannot tell the two apart
        // and the worker has to look at the ring itself.
        ring = SharedRingMapping::create(rig.ringName);
    }
    rig.startService();
    rig.pass();
    // A further pass after reconnecting, so that a request repeated by mistake would raise the
    // count to 2.
    rig.pass();
    // Counts requests to the service started above. The original StartCapture went to the earlier
    // one, so a count of 1 can only be the repeated request.
    EXPECT_EQ(rig.requestsOf(MessageType::StartCapture).size(), c.askedAgain ? 1u : 0u) << c.why;
    // The restart is logged just when a running take is affected. With no take, or with the same
    // ring, the line must be absent.
    EXPECT_EQ(log.count("IPCWorker: the service was restarted (its ring is new)"), c.recording && c.newRing ? 1 : 0)
        << c.why;
    // Removes the name, so that the next case begins with a ring of its own.
    SharedRingMapping::unlink(rig.ringName);
}

// The first case is the one that asks again. The other two each change one condition, the ring or
// the take, to show that either is enough to prevent it.
INSTANTIATE_TEST_SUITE_P(Cases, TakeCaptureAfterReconnection, testing::Values(
    ResumeCase{"a running take, the same service", true, false, true},
    ResumeCase{"a running take, a restarted service: the take ended with the old ring", true, true, false},
    ResumeCase{"no take runs any more", false, false, false}));

} // namespace
} // namespace quavermint
