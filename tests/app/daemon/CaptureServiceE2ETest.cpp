// The capture service program end to end on the simulated sound server: a client asks over the
// control protocol, the service captures, the ring carries the audio.
#include "SimCaptureService.h"

#include "core/ring/SharedAudioBuffer.h"
#include "core/ipc/CaptureStatus.h"
#include "core/ipc/Message.h"
#include "core/ipc/Notifications.h"
#include "core/ipc/Payloads.h"
#include "support/CaseName.h"
#include "support/ControlTestClient.h"
#include "support/FakeNotificationServer.h"
#include "support/ForeignUser.h"
#include "support/ForeignUserProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/ProcessCpu.h"
#include "support/ToneAnalysis.h"
#include "core/ipc/XpcPacket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace quavermint::test {
namespace {

using ipc::CaptureStatus;
using ipc::DriverIPCClient;
using ipc::MessageType;

// The replies carry their status as a plain number, so the enum values are cast once here for
// direct comparison.
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kInvalidRequest = static_cast<std::uint32_t>(CaptureStatus::InvalidRequest);
constexpr std::uint32_t kNotCapturing = static_cast<std::uint32_t>(CaptureStatus::NotCapturing);

// A simulated world with one output device and the given players. It runs on the realtime clock,
// so tests that record from the ring take as long as the audio they ask for.
nlohmann::json worldWith(std::vector<nlohmann::json> processes, double outputRate = 48000.0)
{
    return {{"clock", "realtime"}, {"devices", {scenario::output("sim.speakers", outputRate)}}, {"processes", processes}};
}

// Reduces notifications to their type numbers, so that one comparison checks how many came, which
// ones and in what order.
std::vector<std::uint32_t> typesOf(const std::vector<ipc::NotificationEnvelope>& received)
{
    std::vector<std::uint32_t> types;
    for (const auto& envelope : received) {
        types.push_back(envelope.type);
    }
    return types;
}

template <class Record>
Record payloadOf(const ipc::NotificationEnvelope& envelope)
{
    return ipc::readPayload<Record>(envelope.payload, envelope.length);
}

// Names neither chosen apps nor an input device. The check covers only that a reply arrived;
// whether the capture was accepted is in the returned status, which the caller must look at. A
// rate of 0 leaves the choice to the service.
ipc::StartCaptureReplyPayload startSystem(DriverIPCClient& client, std::uint32_t rate = 48000)
{
    ipc::StartCaptureReplyPayload reply{};
    EXPECT_TRUE(client.startCapture(rate, 2, 512, reply));
    return reply;
}

// Names its apps in the request itself, with no excluded pids and no host name, so it does not
// depend on a source configured through setCaptureSource. As in startSystem, a refusal is still a
// successful call.
ipc::StartCaptureReplyPayload startChosen(DriverIPCClient& client, const std::vector<std::uint32_t>& pids,
                                          std::uint32_t rate = 48000)
{
    ipc::StartCaptureReplyPayload reply{};
    EXPECT_TRUE(client.startCapture(rate, 2, 512, reply, {}, {}, true, pids));
    return reply;
}

ipc::StatusReplyPayload statusOf(DriverIPCClient& client)
{
    ipc::StatusReplyPayload status{};
    EXPECT_TRUE(client.queryStatus(status));
    return status;
}

std::string messageOf(const ipc::StartCaptureReplyPayload& reply) { return text(reply.message, sizeof reply.message); }

// --- requests the service answers without capturing --------------------------------------------

TEST(CaptureService, StartCaptureShorterThanSixteenBytesIsAnInvalidPayload)
{
    SimCaptureService service(worldWith({}));
    ASSERT_TRUE(service.start());
    for (const std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{15}}) {
        // Each length gets its own connection, so the outcome of one malformed request cannot
        // influence the next.
        ControlTestClient raw(service.socketPath);
        const std::vector<std::uint8_t> zeros(length, 0);
        ASSERT_TRUE(raw.send(ipc::buildMessage(ipc::toWire(MessageType::StartCapture), zeros.data(), length)));
        const auto reply = raw.receive();
        ASSERT_TRUE(reply.has_value()) << length;
        EXPECT_EQ(reply->header().type, 0x101u);
        const auto payload = ipc::readPayload<ipc::StartCaptureReplyPayload>(reply->payload(), reply->header().payloadLength);
        EXPECT_EQ(payload.status, static_cast<std::uint32_t>(CaptureStatus::InternalError)) << length;
        EXPECT_EQ(messageOf(payload), "Invalid payload size") << length;
        // Rate and ring name stay empty in a refusal, so a client cannot take the reply for a
        // started capture.
        EXPECT_EQ(payload.actualRate, 0u);
        EXPECT_EQ(text(payload.shmName, sizeof payload.shmName), "");
    }
    EXPECT_EQ(statusOf(*service.client()).state, 0u) << "nothing was started";
}

// The observer is connected before the stop, so it would see a state notification if the service
// sent one although nothing had changed.
TEST(CaptureService, StopCaptureWhileIdleAnswersNotCapturingAndTellsNobody)
{
    SimCaptureService service(worldWith({}));
    ASSERT_TRUE(service.start());
    auto observer = service.client();
    auto client = service.client();
    ipc::StopCaptureReplyPayload stopped{};
    ASSERT_TRUE(client->stopCapture(stopped));
    EXPECT_EQ(stopped.status, kNotCapturing);
    EXPECT_TRUE(notificationsOf(*observer).empty());
}

// Silence cannot be proved by waiting, so a heartbeat follows the two unknown requests on the same
// connection. If either had been answered, that answer would be the first one received in place of
// 0x104.
TEST(CaptureService, UnknownMessageTypesGetNoReply)
{
    SimCaptureService service(worldWith({}));
    ASSERT_TRUE(service.start());
    ControlTestClient raw(service.socketPath);
    for (const std::uint32_t type : {9u, 10u}) {
        ASSERT_TRUE(raw.send(ipc::buildMessage(type, nullptr, 0)));
    }
    ASSERT_TRUE(raw.send(MessageType::Heartbeat));
    const auto reply = raw.receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->header().type, 0x104u) << "the first reply is the heartbeat's";
}

// The version a client announces and what the service, which is 1.3.0 here, must make of it.
// Severity is 0 for equal versions, 1 for a different patch, 2 for a different minor and 3 for a
// different major number.
struct HelloCase {
    const char* why;
    ipc::ClientType type;
    std::uint32_t major, minor, patch;
    std::uint32_t severity;
    bool announced; // a VersionMismatchNotification goes to every socket client
};

class ClientHello : public testing::TestWithParam<HelloCase> {};

// The same hello is sent twice. The severity must come back both times, but the announcement
// belongs to the first round only, so a plug-in that greets again does not repeat the warning.
TEST_P(ClientHello, AnswersTheSeverityAndAnnouncesPluginMismatchesOnce)
{
    const HelloCase& c = GetParam();
    SimCaptureService service(worldWith({}));
    ASSERT_TRUE(service.start());
    auto observer = service.client();
    auto sender = service.client();

    for (int round = 0; round < 2; ++round) {
        ipc::ClientHelloReplyPayload answer{};
        ASSERT_TRUE(sender->sendClientHello(c.type, c.major, c.minor, c.patch, "Ableton Live 12", answer));
        EXPECT_EQ(answer.serviceMajor, 1u);
        EXPECT_EQ(answer.serviceMinor, 3u);
        EXPECT_EQ(answer.servicePatch, 0u);
        EXPECT_EQ(answer.severity, c.severity) << c.why;
        EXPECT_EQ(answer.capabilities, ipc::kCapabilityChosenApps | ipc::kCapabilityAlwaysSet);

        const bool expected = c.announced && round == 0; // once per version and host
        // The sender is checked along with the observer, because unlike capture state changes this
        // announcement also goes to the client that caused it.
        for (DriverIPCClient* client : {observer.get(), sender.get()}) {
            // Reading takes the notices out of the client, so the second round would see only what
            // the second hello produced.
            const auto received = notificationsOf(*client);
            ASSERT_EQ(received.size(), expected ? 1u : 0u) << c.why << " round " << round;
            if (expected) {
                EXPECT_EQ(received[0].type, 0x203u);
                const auto notice = payloadOf<ipc::VersionMismatchNotification>(received[0]);
                // Always the plug-in type, since the only other client type in the cases, the tray
                // app, is never announced.
                EXPECT_EQ(notice.clientType, 1u);
                EXPECT_EQ(notice.clientMajor, c.major);
                EXPECT_EQ(notice.clientMinor, c.minor);
                EXPECT_EQ(notice.clientPatch, c.patch);
                EXPECT_EQ(notice.serviceMajor, 1u);
                EXPECT_EQ(notice.serviceMinor, 3u);
                EXPECT_EQ(notice.severity, c.severity);
                EXPECT_EQ(text(notice.hostName, sizeof notice.hostName), "Ableton Live 12");
            }
        }
    }
}

// The 1.2.9 case differs in minor and patch at once, and the more significant number decides:
// severity 2, not 1. The tray case shows that the severity is still answered when no announcement
// follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientHello,
    testing::Values(HelloCase{"same version", ipc::ClientType::Plugin, 1, 3, 0, 0, false},
                    HelloCase{"plugin patch differs", ipc::ClientType::Plugin, 1, 3, 1, 1, true},
                    HelloCase{"plugin 1.2.9 minor differs", ipc::ClientType::Plugin, 1, 2, 9, 2, true},
                    HelloCase{"plugin major differs", ipc::ClientType::Plugin, 2, 3, 0, 3, true},
                    HelloCase{"tray app with another version is never announced", ipc::ClientType::TrayApp, 1, 2, 0,
                              2, false}),
    caseName<HelloCase>);

// Three bytes cannot hold even one 32-bit number. The service answers with the worst severity
// instead of rejecting the message, and still states its capabilities, so such a client learns
// that it does not fit.
TEST(CaptureService, AHelloTooShortToCarryAVersionIsAMajorMismatch)
{
    SimCaptureService service(worldWith({}));
    ASSERT_TRUE(service.start());
    ControlTestClient raw(service.socketPath);
    const std::uint8_t three[3] = {1, 0, 0};
    ASSERT_TRUE(raw.send(ipc::buildMessage(ipc::toWire(MessageType::ClientHello), three, sizeof three)));
    const auto reply = raw.receive();
    ASSERT_TRUE(reply.has_value());
    const auto answer = ipc::readPayload<ipc::ClientHelloReplyPayload>(reply->payload(), reply->header().payloadLength);
    EXPECT_EQ(answer.severity, 3u);
    EXPECT_EQ(answer.capabilities, 3u);
}

// --- refusals of chosen applications --------------------------------------------------------------

TEST(CaptureService, AConfiguredChosenSetThatIsNotRunningIsRefusedAndTheOthersAreTold)
{
    // A process is started and ended just to obtain a pid that was real but no longer runs when
    // the service looks at it.
    std::uint32_t exited = 0;
    {
        LiveProcess gone;
        exited = gone.pid();
        gone.end();
    }
    SimCaptureService service(worldWith({}));
    ASSERT_TRUE(service.start());
    auto tray = service.client();
    auto device = service.client();
    ASSERT_TRUE(tray->setCaptureSource(true, {exited}, {1.0f}, false, true));
    // Storing the configuration must not notify the tray, even though the app is already gone; the
    // check happens when a capture is asked for. It also ensures that the notice read later stems
    // from the start.
    ASSERT_TRUE(notificationsOf(*tray).empty());

    const auto reply = startSystem(*device, 0); // the virtual device names no source
    EXPECT_EQ(reply.status, kInvalidRequest);
    EXPECT_EQ(messageOf(reply), "One of the selected apps is no longer running, so nothing was recorded. Reopen it, "
                                "or deselect it, then try again.");

    const auto told = notificationsOf(*tray);
    ASSERT_EQ(typesOf(told), std::vector<std::uint32_t>{0x204});
    // Both counts are 1: one app was chosen and that one is unavailable.
    const auto notice = payloadOf<ipc::SourceUnavailableNotification>(told[0]);
    EXPECT_EQ(notice.chosenCount, 1u);
    EXPECT_EQ(notice.unavailable, 1u);
    EXPECT_TRUE(notificationsOf(*device).empty()) << "the requester is answered, not notified";
    EXPECT_EQ(statusOf(*tray).state, 0u);
}

// Chosen mode with no apps must not be treated like no choice at all. Falling back to the system
// mix would record everything the user did not select.
TEST(CaptureService, AnEmptyConfiguredChosenSetIsRefusedRatherThanRecordingEverything)
{
    SimCaptureService service(worldWith({}));
    ASSERT_TRUE(service.start());
    auto client = service.client();
    ASSERT_TRUE(client->setCaptureSource(true, {}, {}, false, true));
    const auto reply = startSystem(*client, 0);
    EXPECT_EQ(reply.status, kInvalidRequest);
    EXPECT_EQ(messageOf(reply), "None of the selected apps are running, so nothing was recorded. Start the app you "
                                "want to record, then choose it again.");
}

// The host's pid is sent both as part of the client's own process chain and as a chosen app, which
// is the feedback case. The same request is then repeated with protection switched off, so that
// the setting is the only difference.
TEST(CaptureService, AChosenAppInTheClientsOwnHostChainIsRefusedUnlessFeedbackProtectionIsOff)
{
    LiveProcess host;
    SimCaptureService service(worldWith({scenario::player(static_cast<std::int32_t>(host.pid()), "com.host", 1000.0)}));
    ASSERT_TRUE(service.start());
    auto client = service.client();

    ipc::StartCaptureReplyPayload reply{};
    ASSERT_TRUE(client->startCapture(48000, 2, 512, reply, {host.pid()}, "Host", true, {host.pid()}));
    EXPECT_EQ(reply.status, kInvalidRequest);
    // The reply carries its message in a fixed-size field, so the expected sentence is cut to 127
    // characters before it is compared.
    EXPECT_EQ(messageOf(reply), std::string("One of the selected apps is running Quavermint itself, so recording it "
                                            "would capture its own output as a feedback loop. Nothing was recorded - "
                                            "deselect it and try again.")
                                    .substr(0, 127));

    ASSERT_TRUE(client->setFeedbackProtectionEnabled(false));
    ASSERT_TRUE(client->startCapture(48000, 2, 512, reply, {host.pid()}, "Host", true, {host.pid()}));
    EXPECT_EQ(reply.status, kOk) << messageOf(reply);
    // With protection off the pid sent in the request must not be excluded either, otherwise the
    // chosen app would be accepted and then missing from the audio.
    EXPECT_EQ(statusOf(*client).excludedPidCount, 0u);
}

// --- one capture, many consumers --------------------------------------------------------------------

TEST(CaptureService, ANewCaptureIsAnnouncedToTheOthersAndAJoinToNobody)
{
    SimCaptureService service(worldWith({}));
    ASSERT_TRUE(service.start());
    auto observer = service.client();
    auto first = service.client();
    auto second = service.client();

    // The starter gets the actual format and the ring's name in its reply, which is all it needs
    // to open the audio.
    const auto started = startSystem(*first);
    ASSERT_EQ(started.status, kOk) << messageOf(started);
    EXPECT_EQ(started.actualRate, 48000u);
    EXPECT_EQ(started.actualChannels, 2u);
    EXPECT_EQ(text(started.shmName, sizeof started.shmName), service.ringName);

    // The second client is not a consumer yet, so it is told like any other bystander.
    for (DriverIPCClient* other : {observer.get(), second.get()}) {
        const auto told = notificationsOf(*other);
        ASSERT_EQ(typesOf(told), std::vector<std::uint32_t>{0x202});
        const auto state = payloadOf<ipc::CaptureStateNotification>(told[0]);
        EXPECT_EQ(state.capturing, 1u);
        EXPECT_EQ(state.stopped, 0u);
        EXPECT_EQ(state.sampleRate, 48000u);
        EXPECT_EQ(state.channels, 2u);
    }
    EXPECT_TRUE(notificationsOf(*first).empty()) << "the starter has its reply";

    // It asks for 44100 on purpose: the running capture keeps its 48000, and the joining client
    // has to adapt to the rate in the reply.
    const auto joined = startSystem(*second, 44100);
    EXPECT_EQ(joined.status, kOk);
    EXPECT_EQ(joined.actualRate, 48000u) << "a join gets the running format";
    for (DriverIPCClient* any : {observer.get(), first.get(), second.get()}) {
        EXPECT_TRUE(notificationsOf(*any).empty()) << "a join is announced to nobody";
    }

    // The first leaves: the capture goes on for the second; the second leaves: it ends.
    ipc::StopCaptureReplyPayload stopped{};
    ASSERT_TRUE(first->stopCapture(stopped));
    EXPECT_EQ(stopped.status, kOk);
    EXPECT_EQ(statusOf(*observer).state, 1u);
    // The first client's stop succeeded for that client, but the capture goes on, so nobody may be
    // told that it ended.
    EXPECT_TRUE(notificationsOf(*observer).empty());
    ASSERT_TRUE(second->stopCapture(stopped));
    EXPECT_EQ(stopped.status, kOk);
    EXPECT_EQ(statusOf(*observer).state, 0u);
    const auto ended = notificationsOf(*observer);
    ASSERT_EQ(typesOf(ended), std::vector<std::uint32_t>{0x202});
    EXPECT_EQ(payloadOf<ipc::CaptureStateNotification>(ended[0]).stopped, 1u);
    EXPECT_TRUE(notificationsOf(*second).empty()) << "the one who stopped it has its reply";
}

// What a second client asks for while a capture of two chosen apps runs, and whether it may share
// that capture or is refused.
struct SourceCase {
    const char* why;
    bool chosen;
    bool input;
    bool sameAppsReordered; // chosen: the running capture's apps in another order
    bool joins;
};

class DifferentSource : public testing::TestWithParam<SourceCase> {};

// One capture runs at a time, so a second client can join only if it wants the same source.
// Anything else must be refused rather than silently handed the audio of the running source.
TEST_P(DifferentSource, JoinsOnlyTheSameSource)
{
    const SourceCase& c = GetParam();
    LiveProcess a;
    LiveProcess b;
    LiveProcess other;
    SimCaptureService service({{"clock", "realtime"},
                               {"devices", {scenario::output("sim.speakers"), scenario::microphone("sim.mic", 3000)}},
                               {"processes",
                                {scenario::player(static_cast<std::int32_t>(a.pid()), "com.a", 440),
                                 scenario::player(static_cast<std::int32_t>(b.pid()), "com.b", 1000),
                                 scenario::player(static_cast<std::int32_t>(other.pid()), "com.other", 2000)}}});
    ASSERT_TRUE(service.start());
    auto first = service.client();
    auto second = service.client();

    const auto started = startChosen(*first, {a.pid(), b.pid()});
    ASSERT_EQ(started.status, kOk) << messageOf(started);

    ipc::StartCaptureReplyPayload reply{};
    // The joining list {b, a, b} names the running set in another order and with a repeat. The
    // refused list {a, other} overlaps it in one app, so sharing an app is not enough to join.
    const std::vector<std::uint32_t> pids =
        c.sameAppsReordered ? std::vector<std::uint32_t>{b.pid(), a.pid(), b.pid()}
                            : std::vector<std::uint32_t>{a.pid(), other.pid()};
    // The rate is 0 here, so a join is expected to report the rate of the running capture. Pids
    // are sent only in chosen mode.
    ASSERT_TRUE(second->startCapture(0, 2, 512, reply, {}, {}, c.chosen, c.chosen ? pids : std::vector<std::uint32_t>{},
                                     c.input));
    if (c.joins) {
        EXPECT_EQ(reply.status, kOk) << c.why << ": " << messageOf(reply);
        EXPECT_EQ(reply.actualRate, started.actualRate);
    } else {
        EXPECT_EQ(reply.status, kInvalidRequest) << c.why;
        EXPECT_EQ(messageOf(reply), "A recording of a different source is already running") << c.why;
    }
    ipc::StopCaptureReplyPayload stopped{};
    ASSERT_TRUE(first->stopCapture(stopped));
    // This shows that the second client was really counted: after the first one stops, the capture
    // goes on if there was a join and ends if the request was refused.
    EXPECT_EQ(statusOf(*first).state, c.joins ? 1u : 0u) << "a joined client still holds the capture";
}

INSTANTIATE_TEST_SUITE_P(Cases, DifferentSource,
                         testing::Values(SourceCase{"same apps in another order with a repeat", true, false, true, true},
                                         SourceCase{"another set of apps", true, false, false, false},
                                         SourceCase{"the system mix", false, false, false, false},
                                         SourceCase{"the input device", false, true, false, false}),
                         caseName<SourceCase>);

// Consumers on both transports must be counted together. One of each joins the same capture, then
// they disconnect without a stop request, the socket client first, so the sandboxed one alone has
// to keep the capture going.
TEST(CaptureService, AConsumerOnTheSandboxEndpointHoldsTheCaptureLikeASocketOne)
{
    SimCaptureService service(worldWith({}));
    ASSERT_TRUE(service.start());
    auto observer = service.client();
    auto socketClient = service.client();
    auto sandboxed = service.client(true);
    // Without this check the test could pass over the ordinary socket and prove nothing about the
    // sandbox endpoint.
    ASSERT_TRUE(sandboxed->viaXpc());

    ASSERT_EQ(startSystem(*sandboxed).status, kOk);
    EXPECT_NE(sandboxed->ringAddress(), nullptr) << "the ring came with the reply";
    ASSERT_EQ(startSystem(*socketClient).status, kOk);
    // Two starts but one notification, since the second start was a join.
    ASSERT_EQ(typesOf(notificationsOf(*observer)), std::vector<std::uint32_t>{0x202});

    // The socket consumer goes away: the sandboxed one still holds the capture.
    socketClient->disconnect();
    ASSERT_TRUE(eventually([&] { return notificationsOf(*observer).empty() && statusOf(*observer).state == 1u; }));

    // The sandboxed one goes away: the capture ends and the socket clients are told.
    sandboxed->disconnect();
    // A disconnect has no reply to wait for, so the state is polled until the service has noticed
    // it.
    ASSERT_TRUE(eventually([&] { return statusOf(*observer).state == 0u; }));
    const auto told = notificationsOf(*observer);
    ASSERT_EQ(typesOf(told), std::vector<std::uint32_t>{0x202});
    EXPECT_EQ(payloadOf<ipc::CaptureStateNotification>(told[0]).stopped, 1u);
}

// The app is held by pointer so that the test can end it in mid-capture. The service has to notice
// this by itself and tell clients that asked nothing; the same sentence must then be found in the
// status for those who look later.
TEST(CaptureService, TheLastChosenAppQuittingEndsTheCaptureAndTellsTheClients)
{
    auto app = std::make_unique<LiveProcess>();
    SimCaptureService service(worldWith({scenario::player(static_cast<std::int32_t>(app->pid()), "com.app", 1000)}));
    ASSERT_TRUE(service.start());
    auto observer = service.client();
    auto client = service.client();
    ASSERT_EQ(startChosen(*client, {app->pid()}).status, kOk);
    // Takes away the notice that the capture started, so that the first one collected below is
    // about its end.
    notificationsOf(*observer);

    app->end();
    // This local name hides the helper function text, which is why the calls below are written
    // with their full namespace.
    const std::string text =
        "Recording stopped because the app you were recording has closed. Your recording up to that point has been "
        "saved.";
    // The notices are gathered over all polls, because each call hands out only what is new and a
    // notice must not be lost between two attempts.
    std::vector<ipc::NotificationEnvelope> told;
    ASSERT_TRUE(eventually([&] {
        for (const auto& envelope : notificationsOf(*observer)) {
            told.push_back(envelope);
        }
        return !told.empty();
    }));
    ASSERT_EQ(told[0].type, 0x201u);
    const auto stopped = payloadOf<ipc::CaptureStoppedNotification>(told[0]);
    EXPECT_EQ(stopped.code, 2u);
    EXPECT_EQ(quavermint::test::text(stopped.text, sizeof stopped.text), text);
    const auto status = statusOf(*observer);
    EXPECT_EQ(status.state, 0u);
    EXPECT_EQ(quavermint::test::text(status.lastError, sizeof status.lastError), text);
    // The service is stopped before its log is searched, so nothing is still being written. The
    // result 0 also shows that it shut down normally after the app's exit.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_NE(service.log().find("exited mid-capture (1 of 1 chosen app(s) now gone)"), std::string::npos);
}

// A sandboxed client is the only one connected, so there is no socket client to pass the message
// on to the user. The desktop notification is then the only way left, both for a capture that ends
// by itself and for one whose last consumer leaves.
TEST(CaptureService, WithNoSocketClientConnectedTheUserIsToldByANotification)
{
    // A bus of its own keeps the test away from the real desktop and lets the fake server receive
    // what the service sends.
    PrivateSessionBus bus;
    FakeNotificationServer desktop(bus.address());
    auto first = std::make_unique<LiveProcess>();
    LiveProcess second;
    SimCaptureService service(worldWith({scenario::player(static_cast<std::int32_t>(first->pid()), "com.first", 1000),
                                         scenario::player(static_cast<std::int32_t>(second.pid()), "com.second", 440)}));
    // Has to be set before start, because the environment is given to the service when it is
    // launched.
    service.extraEnv = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    ASSERT_TRUE(service.start());
    auto sandboxed = service.client(true);

    // The capture ends by itself: its stop text reaches the desktop.
    ASSERT_EQ(startChosen(*sandboxed, {first->pid()}).status, kOk);
    first->end();
    auto notice = desktop.waitForNotice(std::chrono::seconds(20));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "Quavermint");
    EXPECT_EQ(notice->body, "Recording stopped because the app you were recording has closed. Your recording up to "
                            "that point has been saved.");

    // The last consumer, a sandboxed peer, goes away.
    ASSERT_EQ(startChosen(*sandboxed, {second.pid()}).status, kOk);
    sandboxed->disconnect();
    notice = desktop.waitForNotice(std::chrono::seconds(20));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "Quavermint");
    EXPECT_EQ(notice->body, "Capture stopped — all consumers disconnected.");
}

// --- the audio --------------------------------------------------------------------------------------

TEST(CaptureService, AChosenAppPlayingAt44100IsInTheRingAt48000Continuous)
{
    LiveProcess app;
    SimCaptureService service(
        worldWith({scenario::player(static_cast<std::int32_t>(app.pid()), "com.app", 1000.0, 0.25)}, 44100.0));
    ASSERT_TRUE(service.start());
    auto client = service.client();
    const auto reply = startChosen(*client, {app.pid()}, 48000);
    ASSERT_EQ(reply.status, kOk) << messageOf(reply);
    EXPECT_EQ(reply.actualRate, 48000u);
    EXPECT_EQ(reply.resampling, 1u);

    SharedRingMapping ring = service.ring();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ringFormat(*ring).sampleRate, 48000u);
    EXPECT_EQ(ringFormat(*ring).channels, 2u);
    // The first 100 ms hold the resampler's start; the half second after it must be a clean tone.
    const std::vector<float> recorded = lastFrames(recordRing(*ring, 48000 * 6 / 10), 2, 48000 / 2);
    // Recording 28800 frames and keeping the last 24000 drops 4800, which are the 100 ms named
    // above. Had the samples been passed on without conversion, the 1000 Hz tone would measure
    // about 1088 Hz (1000 x 48000 / 44100), far outside the 5 Hz allowed.
    for (std::uint32_t channel : {0u, 1u}) {
        const std::vector<float> samples = channelOf(recorded, 2, channel);
        EXPECT_NEAR(toneAmplitude(samples, 48000, 1000.0), 0.25, 0.03) << channel;
        EXPECT_NEAR(zeroCrossingFrequency(samples, 48000), 1000.0, 5.0) << channel;
        EXPECT_LT(worstStep(samples, 48000, 1000.0, 0.25), 1.3) << "no gap or splice, channel " << channel;
    }
}

// Another user's process that connects to the sandbox endpoint and hangs up, as fast as it can,
// until the test closes `stop[1]`; it then writes how many of its connections went through to
// `resultFd`. The abstract name has no file permissions: only the service's peer check keeps it
// out.
pid_t startFlood(const std::string& name, const int (&stop)[2], int resultFd)
{
    // Copied into plain integers so that the child's function holds the descriptor numbers
    // themselves and not a reference to the caller's array.
    const int stopFd = stop[0];
    const int stopWriter = stop[1];
    return startAsAnotherUser([=] {
        ::close(stopWriter); // the test's copy alone keeps the pipe open
        sockaddr_un address;
        const std::size_t length = ipc::makeAbstractAddress(name, address);
        long long connected = 0;
        for (long long attempt = 0;; ++attempt) {
            char byte = 0;
            // The pipe is checked at every 64th attempt to keep the loop fast. It does not block:
            // while the test holds the write end open the read fails at once, and only after the
            // test has closed it does the read return 0, which ends the flood.
            if (attempt % 64 == 0 && ::read(stopFd, &byte, 1) == 0) {
                break;
            }
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) == 0) {
                ++connected;
            }
            ::close(fd);
        }
        // Both flooders write to the same pipe. A write this small is atomic on a pipe, so their
        // two numbers cannot mix; a short write turns into exit status 1, which the test checks.
        return ::write(resultFd, &connected, sizeof connected) == sizeof connected ? 0 : 1;
    });
}

// 700,000 connections in 20 s from another user once cost the service a core, wrote a warning
// each (the rotating logs lost their history within seconds) and kept the user's own clients out.
TEST(CaptureService, AnotherUsersFloodOfTheSandboxEndpointIsCheapAndEveryClientOfTheUserIsServed)
{
    // Starting a process under another uid takes privileges, so without them the test is skipped
    // rather than failed.
    if (!ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    LiveProcess app;
    SimCaptureService service(worldWith({scenario::player(static_cast<std::int32_t>(app.pid()), "com.app", 1000.0)}));
    ASSERT_TRUE(service.start());
    auto client = service.client();
    auto sandboxed = service.client(true);
    // The capture runs before the flood begins, so the test examines whether a recording in
    // progress survives it.
    const auto reply = startChosen(*client, {app.pid()});
    ASSERT_EQ(reply.status, kOk) << messageOf(reply);
    SharedRingMapping ring = service.ring();
    ASSERT_TRUE(ring);

    int stopPipe[2];
    int resultPipe[2];
    // Non-blocking because the flooders look at it in passing and must not wait there. The result
    // pipe is a blocking one, as the test reads from it only after a flooder has exited.
    ASSERT_EQ(::pipe2(stopPipe, O_NONBLOCK), 0);
    ASSERT_EQ(::pipe(resultPipe), 0);
    std::vector<pid_t> flooders;
    for (int i = 0; i < 2; ++i) {
        flooders.push_back(startFlood(service.xpcName, stopPipe, resultPipe[1]));
        ASSERT_GT(flooders.back(), 0);
    }
    const pid_t servicePid = service.service->pid();
    // CPU time and wall time are both taken from here on, so that their ratio covers the recording
    // made under the flood.
    const double cpuBefore = processCpuSeconds(servicePid);
    const auto wallBefore = std::chrono::steady_clock::now();

    // While the flood runs: both of the user's transports keep their heartbeat, and a take of
    // three seconds records.
    std::atomic<bool> recording{true};
    // Plain integers are enough: only the heartbeat thread changes them while it runs, and the
    // test reads them after the join.
    int heartbeats = 0;
    int unanswered = 0;
    // Beats come from a second thread because recording the take keeps this one busy for about
    // three seconds. Each round asks over both transports, about every 20 ms.
    std::thread beats([&] {
        while (recording) {
            for (ipc::DriverIPCClient* each : {client.get(), sandboxed.get()}) {
                ++heartbeats;
                unanswered += each->heartbeat() ? 0 : 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Blocks until 144000 frames have been collected, which sets the length of the measured flood.
    const std::vector<float> take = recordRing(*ring, 48000 * 3);
    // Clearing the flag first is what lets the heartbeat thread leave its loop; joining before
    // that would never return.
    recording = false;
    beats.join();
    const double cpu = processCpuSeconds(servicePid) - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();

    ::close(stopPipe[1]);
    long long flooded = 0;
    for (const pid_t flooder : flooders) {
        std::optional<int> status;
        // The exit is polled with a time limit instead of a blocking wait, so a flooder that hangs
        // fails the test and does not stall it.
        ASSERT_TRUE(eventually([&] { return (status = exitStatusIfDone(flooder)).has_value(); }));
        EXPECT_EQ(status, 0);
        long long made = 0;
        // Each exited flooder has left exactly one number in the pipe. Which of the two is read
        // first does not matter, as they are only added up.
        ASSERT_EQ(::read(resultPipe[0], &made, sizeof made), static_cast<ssize_t>(sizeof made));
        flooded += made;
    }
    ::close(stopPipe[0]);
    ::close(resultPipe[0]);
    ::close(resultPipe[1]);
    RecordProperty("flood_connections", std::to_string(flooded));
    // What a refusal costs is a benchmark's business (RefusalCostBench); here it is only reported.
    RecordProperty("service_cpu_per_wall_second", std::to_string(cpu / wall));
    // A minimum for the flood itself. If the attempts had failed or been slow, the checks that
    // follow would pass without having tested anything.
    EXPECT_GT(flooded, 10'000) << "a flood it was";

    EXPECT_EQ(unanswered, 0) << "of " << heartbeats << " heartbeats";
    // The first of the three seconds is left out, and the remaining 96000 frames of each channel
    // must be an unbroken tone at the player's level.
    const std::vector<float> lastTwo = lastFrames(take, 2, 48000 * 2);
    for (std::uint32_t channel : {0u, 1u}) {
        const std::vector<float> samples = channelOf(lastTwo, 2, channel);
        EXPECT_NEAR(toneAmplitude(samples, 48000, 1000.0), 0.25, 0.03) << channel;
        EXPECT_LT(worstStep(samples, 48000, 1000.0, 0.25), 1.3) << "no gap in the take, channel " << channel;
    }

    ASSERT_EQ(service.stop(), 0);
    const std::string log = service.log();
    // Counts log lines that name the foreign uid. Thousands of refused connections have to be
    // summed up in a single line; none at all would hide the event from whoever reads the log.
    int linesOfTheUid = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        linesOfTheUid += line.find("uid 65534") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(linesOfTheUid, 1) << "one line a minute for the uid";
    // The start-up line is the oldest one, so it would be the first to disappear if the flood had
    // made the logs rotate.
    EXPECT_NE(log.find("QuavermintDaemon starting"), std::string::npos) << "the log kept its history";
    EXPECT_LT(log.size(), 256u * 1024) << "the log barely grew";
}

// The level is set by the tray and heard by a client that names no source, so the gain has to
// travel with the stored configuration.
TEST(CaptureService, ConfiguredGainsArriveAsAttenuationAndSetTheAppsLevel)
{
    LiveProcess app;
    SimCaptureService service(worldWith({scenario::player(static_cast<std::int32_t>(app.pid()), "com.app", 1000.0, 0.4)}));
    ASSERT_TRUE(service.start());
    auto tray = service.client();
    auto device = service.client();
    // The list begins with pid 0, which is no application, so the gains must stay paired with
    // their pids when it is passed over. The app must get 0.75; taking the first gain by mistake
    // would leave its tone at 0.4.
    ASSERT_TRUE(tray->setCaptureSource(true, {0, app.pid()}, {1.0f, 0.75f}, false, true));
    const auto reply = startSystem(*device, 0);
    ASSERT_EQ(reply.status, kOk) << messageOf(reply);

    SharedRingMapping ring = service.ring();
    ASSERT_TRUE(ring);
    const std::vector<float> recorded = recordRing(*ring, 48000 / 2);
    // The player's 0.4 times the gain of 0.75 gives 0.30, and the tolerance of 0.03 is narrow
    // enough to tell that from the unchanged 0.4.
    EXPECT_NEAR(toneAmplitude(channelOf(recorded, 2, 0), 48000, 1000.0), 0.4 * 0.75, 0.03);
}

// What the tray has configured before the start, and which tones then prove that this source, and
// no other, is in the ring.
struct InheritCase {
    const char* why;
    int configured; // 0 nothing, 1 chosen {b}, 2 the input device
    std::vector<double> heard;
    std::vector<double> notHeard;
};

class NoSourceNamed : public testing::TestWithParam<InheritCase> {};

// The device asks for audio without saying from where, and must get what was configured, or the
// system mix if nothing was. The two apps and the microphone play at 440, 1000 and 3000 Hz, so the
// frequencies found in the ring identify the source.
TEST_P(NoSourceNamed, TheClientGetsTheConfiguredSource)
{
    const InheritCase& c = GetParam();
    LiveProcess a;
    LiveProcess b;
    SimCaptureService service({{"clock", "realtime"},
                               {"devices", {scenario::output("sim.speakers"), scenario::microphone("sim.mic", 3000)}},
                               {"processes",
                                {scenario::player(static_cast<std::int32_t>(a.pid()), "com.a", 440),
                                 scenario::player(static_cast<std::int32_t>(b.pid()), "com.b", 1000)}}});
    ASSERT_TRUE(service.start());
    auto tray = service.client();
    auto device = service.client();
    if (c.configured == 1) {
        ASSERT_TRUE(tray->setCaptureSource(true, {b.pid()}, {1.0f}, false, true));
    } else if (c.configured == 2) {
        // Neither chosen mode nor pids, only the input flag, which selects the microphone.
        ASSERT_TRUE(tray->setCaptureSource(false, {}, {}, true, true));
    }
    const auto reply = startSystem(*device, 0);
    ASSERT_EQ(reply.status, kOk) << messageOf(reply);

    SharedRingMapping ring = service.ring();
    ASSERT_TRUE(ring);
    const std::vector<float> left = channelOf(recordRing(*ring, 48000 / 2), 2, 0);
    // A tone that belongs to the source must exceed 0.1 and one that does not must stay below
    // 0.01, so a faint leak from another source fails the test as well.
    for (double hz : c.heard) {
        EXPECT_GT(toneAmplitude(left, 48000, hz), 0.1) << c.why << ": " << hz << " Hz";
    }
    for (double hz : c.notHeard) {
        EXPECT_LT(toneAmplitude(left, 48000, hz), 0.01) << c.why << ": " << hz << " Hz";
    }
}

// In the first case the 3000 Hz microphone must be absent: the system mix holds what the apps
// play, not what the input device picks up.
INSTANTIATE_TEST_SUITE_P(Cases, NoSourceNamed,
                         testing::Values(InheritCase{"nothing configured: the system mix", 0, {440, 1000}, {3000}},
                                         InheritCase{"the configured chosen apps", 1, {1000}, {440, 3000}},
                                         InheritCase{"the configured input device", 2, {3000}, {440, 1000}}),
                         caseName<InheritCase>);

// The world has a microphone but no output whose rate could be asked. The microphone runs at
// 44100, so a result of 48000 can only be the fallback and not the device's own rate.
TEST(CaptureService, AutoRateWithoutADefaultOutputFallsBackTo48000)
{
    SimCaptureService service({{"clock", "realtime"}, {"devices", {scenario::microphone("sim.mic", 1000, 44100)}}});
    ASSERT_TRUE(service.start());
    auto client = service.client();
    ipc::StartCaptureReplyPayload reply{};
    // Rate 0 asks for the automatic choice, and the last argument selects the input device.
    ASSERT_TRUE(client->startCapture(0, 2, 512, reply, {}, {}, false, {}, true));
    ASSERT_EQ(reply.status, kOk) << messageOf(reply);
    EXPECT_EQ(reply.actualRate, 48000u);
    EXPECT_EQ(statusOf(*client).sampleRate, 48000u);
    EXPECT_EQ(service.stop(), 0);
    EXPECT_NE(service.log().find("CaptureEngine: Auto-rate query unavailable; falling back to 48000 Hz"),
              std::string::npos);
}

// Microphone access is denied in this world, so the start fails inside the service after a valid
// request. The reason has to be in the reply and in the status, with no half-started capture left
// behind.
TEST(CaptureService, AFailedStartLeavesTheServiceIdleWithTheReason)
{
    SimCaptureService service(
        {{"clock", "realtime"}, {"microphone", "denied"}, {"devices", {scenario::microphone("sim.mic", 1000)}}});
    ASSERT_TRUE(service.start());
    auto client = service.client();
    ipc::StartCaptureReplyPayload reply{};
    ASSERT_TRUE(client->startCapture(48000, 2, 512, reply, {}, {}, false, {}, true));
    EXPECT_EQ(reply.status, static_cast<std::uint32_t>(CaptureStatus::PermissionDenied)) << messageOf(reply);
    EXPECT_FALSE(messageOf(reply).empty());
    const auto status = statusOf(*client);
    EXPECT_EQ(status.state, 0u);
    // Clients that did not send the request can still learn the reason, since the status repeats
    // the reply's message word for word.
    EXPECT_EQ(text(status.lastError, sizeof status.lastError), messageOf(reply));
    // The ring can be mapped even though no capture ever ran; a sample rate of 0 marks it as idle
    // for its readers.
    SharedRingMapping ring = service.ring();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ringFormat(*ring).sampleRate, 0u) << "the ring stays idle";
}

// --- permission -------------------------------------------------------------------------------------

TEST(CaptureService, ASystemCaptureThatHearsSignalReportsTheGrantAndRemembersIt)
{
    LiveProcess app;
    SimCaptureService service(worldWith({scenario::player(static_cast<std::int32_t>(app.pid()), "com.app", 1000)}));
    ASSERT_TRUE(service.start());
    auto client = service.client();
    ASSERT_EQ(startSystem(*client).status, kOk);
    const auto marker = service.appSupport() / "permission-was-granted";
    // Polling does more than wait here: the permission is judged when a status is asked for.
    // permissionOk alone proves little, since it is 1 while nothing has been measured, so the
    // marker on disk is what shows that the grant was recognised.
    EXPECT_TRUE(eventually([&] { return statusOf(*client).permissionOk == 1u && std::filesystem::exists(marker); }));
}

struct DenialCase {
    const char* why;
    bool grantedBefore; // the "permission-was-granted" marker is there at start-up
    int needed;         // silent captures until the verdict is Denied
};

class SilentCaptures : public testing::TestWithParam<DenialCase> {};

// A refused capture does not fail, it delivers silence, and one silent capture is not yet proof.
// The test counts how many are needed, with and without an earlier grant, by stopping each capture
// while its tone is still playing.
TEST_P(SilentCaptures, StoppedWhileTheProbeTonePlaysTheyAddUpToADenial)
{
    const DenialCase& c = GetParam();
    SimCaptureService service({{"clock", "realtime"},
                               {"captureAllowed", false},
                               {"devices", {scenario::output("sim.speakers")}}});
    const auto marker = service.appSupport() / "permission-was-granted";
    // Written before the service starts, because the marker is looked up only once, when the
    // permission judge is constructed.
    if (c.grantedBefore) {
        std::ofstream(marker) << "1\n";
    }
    ASSERT_TRUE(service.start());
    auto client = service.client();
    SharedRingMapping ring = service.ring();
    ASSERT_TRUE(ring);
    // In bytes, as the ring counts its position: 24000 frames of 2 channels with 4 bytes per
    // sample make 192000.
    constexpr std::uint64_t kHalfSecond = 48000 / 2 * 2 * sizeof(float);
    for (int capture = 0; capture < c.needed; ++capture) {
        // The permission must still read as good before every capture. With three needed, this
        // holds after none, one and two silent captures, and only the third changes it.
        EXPECT_EQ(statusOf(*client).permissionOk, 1u) << c.why << ": not yet after " << capture;
        ASSERT_EQ(startSystem(*client).status, kOk);
        // The polls start the probe tone as soon as the tap delivers; half a second of (silent)
        // capture later the tone has played, and the stop judges the silence.
        ASSERT_TRUE(eventually([&] {
            // The result is not used; the call is made because a status request is what starts the
            // tone.
            statusOf(*client);
            return loadWritePos(*ring) >= kHalfSecond;
        }));
        ipc::StopCaptureReplyPayload stopped{};
        // The stop comes well before the 1.7 s after which a poll would judge the tone, so the
        // verdict is reached in the end-of-capture path. That is the reason the log below has to
        // name.
        ASSERT_TRUE(client->stopCapture(stopped));
    }
    EXPECT_EQ(statusOf(*client).permissionOk, 0u) << c.why;
    EXPECT_EQ(std::filesystem::exists(marker), c.grantedBefore) << "a denial never writes nor removes the marker";
    EXPECT_EQ(service.stop(), 0);
    // The log carries the count, so this checks that exactly the needed number of observations led
    // to the verdict: 2 for a fresh installation, 3 after an earlier grant.
    EXPECT_NE(service.log().find("Permission: DENIED (silent_tap_at_stop) after " + std::to_string(c.needed) +
                                 " independent observations"),
              std::string::npos)
        << c.why;
}

// A chosen capture of a silent application, with capture refused: the polls start the system-mix
// probe, which measures for about two seconds. Stopping the capture must not wait for it: the
// clients give up on a reply after their own time-out, and every other client waits meanwhile.
TEST(CaptureService, StoppingAChosenCaptureWhileItsPermissionProbeRunsAnswersWithinTheClientsTimeOut)
{
    LiveProcess app;
    // The app plays at amplitude 0, so no signal can settle the question as a grant and make the
    // probe unnecessary.
    nlohmann::json world = worldWith({scenario::player(static_cast<std::int32_t>(app.pid()), "com.app", 1000, 0.0)});
    world["captureAllowed"] = false;
    SimCaptureService service(world);
    ASSERT_TRUE(service.start());
    // The clients are set up with the time-out that real ones use, because the test is about
    // whether a reply arrives within it.
    ipc::DriverIPCClient::Settings asClientsWait = service.settings();
    asClientsWait.replyTimeoutMs = ipc::kReplyTimeoutMs; // what the driver, the tray and the plug-in wait
    DriverIPCClient client(asClientsWait);
    DriverIPCClient other(asClientsWait);
    ASSERT_TRUE(client.connect() && other.connect());
    ASSERT_EQ(startChosen(client, {app.pid()}).status, kOk);
    statusOf(client); // the first poll starts the probe

    ipc::StopCaptureReplyPayload stopped{};
    EXPECT_TRUE(client.stopCapture(stopped)) << "the reply came after the clients' time-out";
    EXPECT_EQ(stopped.status, kOk);
    // A stop that waited for the probe would hold up the whole service, so a client with no part
    // in the capture is asked as well.
    EXPECT_TRUE(other.heartbeat()) << "another client waited past its time-out";
    EXPECT_EQ(service.stop(), 0);
    // Guards against a pass by luck: if the probe had already finished before the stop, a quick
    // reply would show nothing.
    EXPECT_NE(service.log().find("Permission probe: ended early on request - undecided"), std::string::npos)
        << "the probe was still running when the capture stopped";
}

// The marker raises the number of silent captures from two to three, so a user who once allowed
// recording is not told of a denial too easily.
INSTANTIATE_TEST_SUITE_P(Cases, SilentCaptures,
                         testing::Values(DenialCase{"a fresh installation", false, 2},
                                         DenialCase{"granted once before", true, 3}),
                         caseName<DenialCase>);

} // namespace
} // namespace quavermint::test
