// The message handlers in the test's process: what they store, log, broadcast, post and report
// where the process boundary adds nothing (the service program's tests cover the wire).
#include "EngineRig.h"

#include "core/ipc/Notifications.h"
#include "core/ipc/Payloads.h"
#include "core/util/SourceSelection.h"
#include "support/CaseName.h"
#include "support/FunnelEventRecorder.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <array>

namespace quavermint {
namespace {

using test::EngineRig;
using test::textOf;

// What a handler wrote back, split in two. Both parts stay zero or empty when there was no reply,
// so a check of the header's type then sees 0.
struct Reply {
    ipc::MessageHeader header;
    std::vector<std::uint8_t> payload;
};

// Passes the record's raw bytes to dispatchMessage as a client's payload and splits the output
// buffer into header and payload. The length comes from the record's own type, so a plain array of
// three bytes goes out as a three-byte payload; that is how the tests below send payloads that are
// too short.
template <class Record>
Reply send(MessageHandlers& handlers, int clientId, ipc::MessageType type, const Record& record,
           std::size_t length = sizeof(Record))
{
    std::array<std::uint8_t, ipc::kMaxMessageSize> out{};
    const std::uint32_t n = handlers.dispatchMessage(clientId, ipc::toWire(type),
                                                     reinterpret_cast<const std::uint8_t*>(&record),
                                                     static_cast<std::uint32_t>(length), out.data());
    Reply reply{};
    // The return value counts header and payload together. Anything below the header's size is no
    // reply, and reading a header from it would only give the buffer's zeros.
    if (n >= ipc::kHeaderSize) {
        reply.header = ipc::readHeader(out.data());
        reply.payload.assign(out.begin() + ipc::kHeaderSize, out.begin() + n);
    }
    return reply;
}

// Builds a chosen-applications payload from pairs of pid and attenuation. The attenuation is in
// thousandths taken off full gain: 250 is stored as 1 - 0.250 = 0.75. The list has to fit the
// payload's arrays.
ipc::SetCaptureSourcePayload chosen(std::vector<std::pair<std::uint32_t, std::uint32_t>> entries)
{
    ipc::SetCaptureSourcePayload payload{};
    payload.mode = 1;
    payload.count = static_cast<std::uint32_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        payload.pids[i] = entries[i].first;
        payload.attenuations[i] = entries[i].second;
    }
    return payload;
}

// A start request that names no source, so the handlers fall back on the configured one, or on the
// system mix when none was set. The sample rate stays 0 unless the test fills it in.
ipc::StartCaptureRequestPayload noSource()
{
    ipc::StartCaptureRequestPayload request{};
    request.channels = 2;
    return request;
}

ipc::StartCaptureReplyPayload startReply(const Reply& reply)
{
    return ipc::readPayload<ipc::StartCaptureReplyPayload>(reply.payload.data(), reply.payload.size());
}

TEST(MessageHandlers, SetCaptureSourceStoresGainsAndLogsOnlyChanges)
{
    EngineRig rig;
    test::LogLineCapture log;
    // Two entries go in, but the one with pid 0 is dropped: the stored set holds 4321 alone and
    // the log line counts one pid.
    const Reply reply = send(rig.handlers(), 5, ipc::MessageType::SetCaptureSource, chosen({{0, 0}, {4321, 250}}));
    EXPECT_EQ(reply.header.type, 0x10Bu);
    EXPECT_TRUE(reply.payload.empty());
    const ConfiguredSource stored = rig.handlers().configuredSource();
    EXPECT_EQ(stored.pids, std::vector<std::uint32_t>{4321});
    EXPECT_FLOAT_EQ(stored.gains.at(4321), 0.75f);
    EXPECT_EQ(log.count("SetCaptureSource: mode=chosen pids=1"), 1);

    send(rig.handlers(), 5, ipc::MessageType::SetCaptureSource, chosen({{0, 0}, {4321, 250}}));
    EXPECT_EQ(log.count("SetCaptureSource:"), 1) << "the same source again logs nothing";

    // The pids are the same as before and just the gain moves, from 0.75 to 0.70. A comparison
    // that looked at pids alone would miss this change and log nothing.
    send(rig.handlers(), 5, ipc::MessageType::SetCaptureSource, chosen({{0, 0}, {4321, 300}}));
    EXPECT_EQ(log.count("SetCaptureSource: mode=chosen pids=1"), 2) << "only the attenuation changed";

    // Three bytes cannot fill the payload. The leading 1 must not be taken for the chosen mode:
    // the stored source returns to its default, and because that differs from the set before, it
    // is logged.
    const std::uint8_t shortPayload[3] = {1, 0, 0};
    send(rig.handlers(), 5, ipc::MessageType::SetCaptureSource, shortPayload);
    EXPECT_EQ(rig.handlers().configuredSource(), ConfiguredSource{}) << "a short payload reads as system audio";
    EXPECT_EQ(log.count("SetCaptureSource: mode=system pids=0"), 1);
}

TEST(MessageHandlers, UnknownTypesGetNoReply)
{
    EngineRig rig;
    std::array<std::uint8_t, ipc::kMaxMessageSize> out{};
    // A return of 0 means there is nothing to send back. 0x101 and 0x201 sit beside the reply
    // types (0x105, 0x108, 0x10B) and the notification types (0x202, 0x204) seen in these tests,
    // so such a number arriving as a request is not answered either.
    for (const std::uint32_t type : {0u, 7u, 9u, 10u, 12u, 0x101u, 0x201u}) {
        EXPECT_EQ(rig.handlers().dispatchMessage(5, type, nullptr, 0, out.data()), 0u) << type;
    }
}

TEST(MessageHandlers, AnInheritedChosenSetThatCannotBeCapturedIsReportedAndToldToTheOthers)
{
    EngineRig rig;
    test::FunnelEventRecorder funnel;
    // The pid is gone before the set is stored, yet storing it still works: the refusal comes when
    // a capture is started from it.
    rig.markGone(4321);
    send(rig.handlers(), 5, ipc::MessageType::SetCaptureSource, chosen({{4321, 0}}));

    // Client 7 names no source and so inherits the set client 5 configured. Its one application is
    // gone, which gives status 8, the one the event below calls invalid_request.
    const auto reply = startReply(send(rig.handlers(), 7, ipc::MessageType::StartCapture, noSource()));
    EXPECT_EQ(reply.status, 8u);

    ASSERT_EQ(rig.context.sent.size(), 1u);
    EXPECT_EQ(rig.context.sent[0].type, 0x204u);
    // The requester already learns of the refusal from its reply, so the broadcast leaves it out.
    EXPECT_EQ(rig.context.sent[0].exceptClient, 7) << "everyone but the requester";
    const auto notice = ipc::readPayload<ipc::SourceUnavailableNotification>(rig.context.sent[0].payload.data(),
                                                                            rig.context.sent[0].payload.size());
    EXPECT_EQ(notice.chosenCount, 1u);
    EXPECT_EQ(notice.unavailable, 1u);

    // A refusal of an inherited set is recorded twice: as an event of its own with the details,
    // and as the general source_refused event checked at the end.
    const auto refused = funnel.named("funnel.capture.device_inherit_refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].tag("mode"), "chosen");
    EXPECT_EQ(refused[0].tag("apps"), "1");
    EXPECT_EQ(refused[0].tag("inherited"), "1");
    EXPECT_EQ(refused[0].tag("status"), "invalid_request");
    EXPECT_EQ(funnel.named("funnel.capture.source_refused").size(), 1u);
}

// The configured set is running, but the client asked for a format no reader can follow: the
// tray must not be told its source is unavailable.
TEST(MessageHandlers, AFormatRefusalOfAClientThatNamedNoSourceTellsNobody)
{
    EngineRig rig;
    send(rig.handlers(), 5, ipc::MessageType::SetCaptureSource, chosen({{4321, 0}}));
    ipc::StartCaptureRequestPayload request = noSource();
    // The rig reports pid 4321 as running, so the channel count is the ground for the refusal:
    // status 3 here, against 8 for a source that cannot be captured.
    request.channels = 64;

    const auto reply = startReply(send(rig.handlers(), 7, ipc::MessageType::StartCapture, request));
    EXPECT_EQ(reply.status, 3u);
    EXPECT_TRUE(rig.context.sent.empty()) << "no 0x204 for a format refusal";
}

TEST(MessageHandlers, ANewCaptureIsAnnouncedToTheOthersWithTheRoutingToolsInTheReply)
{
    EngineRig rig;
    test::FunnelEventRecorder funnel;
    // The rig's callback reads this field when it is called, so it may be set before the handlers
    // exist. The value uses the top bit, which must come back unchanged in the unsigned reply
    // field.
    rig.routingTools = 0x80000000u;
    auto request = noSource();
    request.sampleRate = 48000;
    const auto reply = startReply(send(rig.handlers(), 7, ipc::MessageType::StartCapture, request));
    ASSERT_EQ(reply.status, 0u) << textOf(reply.message, sizeof reply.message);
    EXPECT_EQ(reply.routingTools, 0x80000000u);

    ASSERT_EQ(rig.context.sent.size(), 1u);
    EXPECT_EQ(rig.context.sent[0].type, 0x202u);
    EXPECT_EQ(rig.context.sent[0].exceptClient, 7);
    const auto state = ipc::readPayload<ipc::CaptureStateNotification>(rig.context.sent[0].payload.data(),
                                                                      rig.context.sent[0].payload.size());
    EXPECT_EQ(state.capturing, 1u);
    EXPECT_EQ(state.sampleRate, 48000u);
    EXPECT_EQ(state.channels, 2u);
    // No source was configured beforehand, so the system mix counts as the default and not as
    // inherited: the tag is 0, where the refused chosen set above has 1.
    const auto mode = funnel.named("funnel.capture.source_mode");
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(mode[0].tag("mode"), "system");
    EXPECT_EQ(mode[0].tag("inherited"), "0");
    EXPECT_EQ(mode[0].tag("status"), "ok");
}

// One way for the last consumer to leave. What decides about the notice is the number of socket
// clients, not which kind of consumer left.
struct GoneCase {
    const char* why;
    int consumer;               // the client that leaves last
    std::size_t socketClients;  // connected while it leaves
    bool posted;
};

class LastConsumerGone : public testing::TestWithParam<GoneCase> {};

TEST_P(LastConsumerGone, StopsTheCaptureAndPostsANoticeOnlyWhenNoSocketClientRemains)
{
    const GoneCase& c = GetParam();
    EngineRig rig;
    auto request = noSource();
    request.sampleRate = 48000;
    ASSERT_EQ(startReply(send(rig.handlers(), c.consumer, ipc::MessageType::StartCapture, request)).status, 0u);
    // Starting the capture has already broadcast a 0x202. It is cleared here so that the single
    // message expected below can only be the one about the stop.
    rig.context.sent.clear();

    // A disconnect of a client without a capture must neither stop the running one nor announce
    // anything.
    rig.handlers().handleClientDisconnect(12345); // holds nothing
    EXPECT_TRUE(rig.handlers().isCapturing());
    EXPECT_TRUE(rig.context.sent.empty());

    rig.context.socketClients = c.socketClients;
    rig.handlers().handleClientDisconnect(c.consumer);
    EXPECT_FALSE(rig.handlers().isCapturing()) << c.why;
    ASSERT_EQ(rig.context.sent.size(), 1u);
    EXPECT_EQ(rig.context.sent[0].type, 0x202u);
    // The stop has no requester to leave out, so -1 excludes nobody.
    EXPECT_EQ(rig.context.sent[0].exceptClient, -1);
    const auto state = ipc::readPayload<ipc::CaptureStateNotification>(rig.context.sent[0].payload.data(),
                                                                      rig.context.sent[0].payload.size());
    EXPECT_EQ(state.stopped, 1u);
    if (c.posted) {
        EXPECT_EQ(rig.context.notices,
                  std::vector<std::string>{"Quavermint|Capture stopped — all consumers disconnected."});
    } else {
        EXPECT_TRUE(rig.context.notices.empty()) << c.why;
    }
}

// A connected socket client gets the broadcast, so the user notice is posted just for the case
// with a count of 0. In the last case the count of 1 is the leaving client itself, and it still
// suppresses the notice.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastConsumerGone,
    testing::Values(GoneCase{"a sandboxed peer with no socket client left", -3, 0, true},
                    GoneCase{"a sandboxed peer while the tray is connected", -3, 1, false},
                    GoneCase{"a socket client still counted while it is dropped", 9, 1, false}),
    test::caseName<GoneCase>);

// The mix settings come from the selection file, not from the request. The file is read when a
// start request arrives: the second save below changes the outcome although the handlers already
// exist.
TEST(MessageHandlers, StartCaptureAppliesTheSavedInputMixSettings)
{
    EngineRig rig;
    SourceSelection selection;
    selection.mix = true;
    selection.inputUid = "sim.mic";
    selection.aec = true;
    selection.inputGain = 0.5f;
    ASSERT_TRUE(saveSourceSelection(selection, rig.dir.path() / "source-selection"));
    auto request = noSource();
    request.sampleRate = 48000;
    const auto reply = startReply(send(rig.handlers(), 7, ipc::MessageType::StartCapture, request));
    ASSERT_EQ(reply.status, 0u) << textOf(reply.message, sizeof reply.message);
    EXPECT_FLOAT_EQ(rig.handlers().engine().inputGainValue(), 0.5f);
    EXPECT_TRUE(rig.handlers().engine().echoCancellationWanted());

    // A request without the mix while the mixed capture runs is another source.
    ASSERT_TRUE(saveSourceSelection(SourceSelection{}, rig.dir.path() / "source-selection"));
    // The saved selection no longer asks for the mix while client 7's mixed capture is still
    // running. Client 8 therefore wants a different source and is refused with status 8 instead of
    // joining.
    EXPECT_EQ(startReply(send(rig.handlers(), 8, ipc::MessageType::StartCapture, request)).status, 8u);
}

TEST(MessageHandlers, FeedbackProtectionAndLevelCompensationChangeOnlyWithAWholeFlag)
{
    EngineRig rig;
    const ipc::EnablePayload off{0};
    EXPECT_EQ(send(rig.handlers(), 5, ipc::MessageType::SetFeedbackProtection, off).header.type, 0x105u);
    EXPECT_EQ(send(rig.handlers(), 5, ipc::MessageType::SetLevelCompensation, off).header.type, 0x108u);
    EXPECT_FALSE(rig.handlers().engine().feedbackProtectionOn());
    EXPECT_FALSE(rig.handlers().engine().levelCompensationOn());

    // Both flags are off at this point, so a handler that accepted the leading 1 of a two-byte
    // payload would switch them on and be noticed.
    const std::uint8_t shortOn[2] = {1, 0};
    send(rig.handlers(), 5, ipc::MessageType::SetFeedbackProtection, shortOn);
    send(rig.handlers(), 5, ipc::MessageType::SetLevelCompensation, shortOn);
    EXPECT_FALSE(rig.handlers().engine().feedbackProtectionOn()) << "a short payload changes nothing";
    EXPECT_FALSE(rig.handlers().engine().levelCompensationOn());
}

} // namespace
} // namespace quavermint
