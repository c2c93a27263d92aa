// The capture-source push against a scripted fake service: what is sent when the saved selection,
// the gains or the chosen applications' processes change, the every-fifth-pass look for a chosen
// application that does not run, and the resend after a failed send.
#include "IPCWorkerRig.h"

#include "core/ipc/Attenuation.h"
#include "core/ipc/Payloads.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using ipc::MessageType;
using Rig = test::IPCWorkerRig;
using test::FakeControlServer;

// Marks the selection as chosen applications. inputOn keeps its default, so a test that wants the
// input device sets it afterwards.
SourceSelection chosenSelection(std::vector<ChosenApp> apps) {
    SourceSelection selection;
    selection.chosen = true;
    selection.apps = std::move(apps);
    return selection;
}

// Decodes the SetCaptureSource requests recorded by the fake service, in the order they came in.
// Refused ones are included, because they are recorded as well.
std::vector<ipc::SetCaptureSourcePayload> pushes(const Rig& rig) {
    std::vector<ipc::SetCaptureSourcePayload> sent;
    for (const auto& request : rig.requestsOf(MessageType::SetCaptureSource)) {
        sent.push_back(Rig::payloadOf<ipc::SetCaptureSourcePayload>(request));
    }
    return sent;
}

std::vector<std::uint32_t> pidsOf(const ipc::SetCaptureSourcePayload& payload) {
    // The count comes from the message while the array has a fixed size, so it is clamped to
    // kMaxPids before it serves as the end of the range.
    return {payload.pids, payload.pids + std::min<std::uint32_t>(payload.count, ipc::kMaxPids)};
}

TEST(CaptureSourcePush, FirstPollSendsTheSavedChosenApplicationsWithTheirGains) {
    test::LogLineCapture log;
    Rig rig;
    rig.saveSelection(chosenSelection({{"com.example.a", "A", 0.5f}, {"com.example.b", "B", 1.0f}}));
    // The running applications are listed in the opposite order to the selection, so the order of
    // the pids sent shows which of the two lists decides.
    rig.apps = {test::app("com.example.b", 502), test::app("com.example.a", 501)};
    rig.pass();
    rig.pass();
    const auto sent = pushes(rig);
    ASSERT_EQ(sent.size(), 1u) << "nothing changed on the second poll";
    EXPECT_EQ(sent[0].mode, static_cast<std::uint32_t>(ipc::CaptureMode::ChosenApps));
    EXPECT_EQ(pidsOf(sent[0]), (std::vector<std::uint32_t>{501, 502})) << "in the selection's order";
    // Attenuations are parallel to the pids: index 0 belongs to 501, which is application A at
    // gain 0.5, and index 1 to 502 at full gain.
    EXPECT_EQ(sent[0].attenuations[0], ipc::gainToAttenuation(0.5f));
    EXPECT_EQ(sent[0].attenuations[1], ipc::gainToAttenuation(1.0f));
    // The first push counts as a changed selection, unlike a later push that is caused just by
    // processes coming or going.
    EXPECT_EQ(sent[0].changed, 1u);
    EXPECT_EQ(log.count("IPCWorker: pushed capture source mode=chosen apps=2 pids=2"), 1);
}

TEST(CaptureSourcePush, ApplicationThatQuitsIsDroppedFromTheList) {
    test::LogLineCapture log;
    Rig rig;
    rig.saveSelection(chosenSelection({{"com.example.a", "A", 1.0f}, {"com.example.b", "B", 1.0f}}));
    rig.apps = {test::app("com.example.a", 501), test::app("com.example.b", 502)};
    rig.pass();
    // The process is marked as ended and also taken off the list below, so neither a check of the
    // known pid nor a new scan can find it.
    rig.ended.insert(502); // B quits
    rig.apps = {test::app("com.example.a", 501)};
    rig.pass();
    const auto sent = pushes(rig);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(pidsOf(sent[1]), std::vector<std::uint32_t>{501});
    EXPECT_EQ(sent[1].changed, 0u) << "the selection itself did not change";
    // The log counts applications and pids separately: two are still chosen, but one process is
    // left.
    EXPECT_EQ(log.count("IPCWorker: pushed capture source mode=chosen apps=2 pids=1"), 1);
}

TEST(CaptureSourcePush, MissingApplicationIsLookedForAgainOnEveryFifthPoll) {
    test::LogLineCapture log;
    Rig rig;
    rig.saveSelection(chosenSelection({{"com.example.a", "A", 1.0f}, {"com.example.b", "B", 1.0f}}));
    rig.apps = {test::app("com.example.a", 501)};
    // B is missing from the start, so this first push carries A alone and leaves an application to
    // look for.
    rig.pass();
    ASSERT_EQ(pushes(rig).size(), 1u);
    // Passes one to four after the push must stay silent, and B is not started until they are
    // over. The next pass is the fifth, and it finds B.
    for (int skipped = 1; skipped <= 4; ++skipped) {
        rig.pass();
        EXPECT_EQ(pushes(rig).size(), 1u) << "poll " << skipped << " after the push skips the look";
    }
    rig.apps.push_back(test::app("com.example.b", 502)); // B starts meanwhile
    rig.pass();
    const auto sent = pushes(rig);
    ASSERT_EQ(sent.size(), 2u) << "the fifth poll looks again";
    EXPECT_EQ(pidsOf(sent[1]), (std::vector<std::uint32_t>{501, 502}));
    EXPECT_EQ(log.count("IPCWorker: pushed capture source mode=chosen apps=2 pids=2"), 1);
    // With both applications found there is nothing left to look for, so an unchanged pass sends
    // nothing.
    rig.pass();
    EXPECT_EQ(pushes(rig).size(), 2u) << "all resolved: back to sending on change only";
}

TEST(CaptureSourcePush, GainOnlyChangeIsSentAtOnceWithTheChangedFlagAndNoLogLine) {
    test::LogLineCapture log;
    Rig rig;
    rig.saveSelection(chosenSelection({{"com.example.a", "A", 1.0f}}));
    rig.apps = {test::app("com.example.a", 501)};
    rig.pass();
    // The application and its process stay the same and just the gain moves from 1 to 0.25, so a
    // comparison of keys or pids alone would miss it.
    rig.saveSelection(chosenSelection({{"com.example.a", "A", 0.25f}}));
    rig.pass();
    const auto sent = pushes(rig);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].changed, 1u);
    EXPECT_EQ(sent[1].attenuations[0], ipc::gainToAttenuation(0.25f));
    // The text is matched without mode or counts, so a second push line of whatever content would
    // raise the count to 2.
    EXPECT_EQ(log.count("IPCWorker: pushed capture source"), 1) << "only the first push is logged";
}

TEST(CaptureSourcePush, InputSwitchedOnWithTheSameChosenListIsSentAsInput) {
    Rig rig;
    SourceSelection selection = chosenSelection({{"com.example.a", "A", 1.0f}});
    rig.saveSelection(selection);
    rig.apps = {test::app("com.example.a", 501)};
    rig.pass();
    // The chosen list stays in the selection, so the mode has to follow inputOn and not the
    // presence of applications.
    selection.inputOn = true;
    rig.saveSelection(selection);
    rig.pass();
    const auto sent = pushes(rig);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].mode, static_cast<std::uint32_t>(ipc::CaptureMode::InputDevice));
    // A is still running and still listed, yet an input capture carries no pids.
    EXPECT_EQ(sent[1].count, 0u);
    EXPECT_EQ(sent[1].changed, 1u);
}

TEST(CaptureSourcePush, SystemAudioIsSentWithoutPids) {
    Rig rig;
    // A default selection stands for system audio. The running application is there to show that
    // it is not sent along.
    rig.saveSelection(SourceSelection{});
    rig.apps = {test::app("com.example.a", 501)};
    rig.pass();
    const auto sent = pushes(rig);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mode, static_cast<std::uint32_t>(ipc::CaptureMode::System));
    EXPECT_EQ(sent[0].count, 0u);
}

TEST(CaptureSourcePush, FailedSendIsSentAgainOnTheNextPoll) {
    Rig rig;
    rig.saveSelection(chosenSelection({{"com.example.a", "A", 1.0f}, {"com.example.b", "B", 1.0f}}));
    rig.apps = {test::app("com.example.a", 501)}; // B does not run: the push waits for the fifth poll...
    rig.pass();
    rig.saveSelection(chosenSelection({{"com.example.a", "A", 0.5f}, {"com.example.b", "B", 1.0f}}));
    bool refused = false;
    // The script refuses the first SetCaptureSource it sees and gives the standard reply to all
    // else. The flag is captured by reference, so the test can assert that the refusal really took
    // place.
    rig.service->setScript([&refused](const FakeControlServer::Request& request) -> std::vector<FakeControlServer::Bytes> {
        if (request.header.type == ipc::toWire(MessageType::SetCaptureSource) && !refused) {
            refused = true; // answered with a reply of another type: the send fails
            return {FakeControlServer::message(ipc::toWire(MessageType::Heartbeat) | ipc::kReplyFlag)};
        }
        return FakeControlServer::standardReply(request);
    });
    rig.pass();
    ASSERT_TRUE(refused);
    // If the failed push counted as sent, this pass would stay silent until the look for B came
    // round again, and the new gain would be late.
    rig.pass(); // ...but not after a failed send
    const auto sent = pushes(rig);
    // The three are the first push, the refused one and its repetition. The last must carry the
    // new gain of 0.5 and not the gain that was last accepted.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].attenuations[0], ipc::gainToAttenuation(0.5f));
}

TEST(CaptureSourcePush, SlowApplicationScanIsLogged) {
    test::LogLineCapture log;
    Rig rig;
    // The cost is simulated, so the scan is reported as 700 ms without the test having to wait for
    // it.
    rig.scanCostMs = 700.0;
    rig.saveSelection(chosenSelection({{"com.example.a", "A", 1.0f}}));
    rig.apps = {test::app("com.example.a", 501)};
    rig.pass();
    EXPECT_EQ(log.count("IPCWorker: app scan for the capture source took 700 ms"), 1);
}

} // namespace
} // namespace quavermint
