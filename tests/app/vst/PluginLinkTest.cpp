// The plug-in's service link, pass by pass, against a scripted service: starting while the service
// is away, the replies that count as a start, the back-off of automatic restarts, the ring and its
// consumer slots, the capture lease between instances, and the source decision.
#include "app/vst/CaptureLease.h"
#include "app/vst/PluginLink.h"
#include "core/ipc/MessageType.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/TextField.h"
#include "core/ring/RingAtomics.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"
#include "core/util/SourceSelection.h"
#include "support/FakeControlServer.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace ipc = quavermint::ipc;
using quavermint::test::FakeControlServer;
using quavermint::test::LogLineCapture;
using quavermint::test::TempDir;

// The tests look for these texts inside state.userMessage with find(), so the link may put words
// before or after them, but changing a word within one breaks the SourceDecision cases that expect
// it.
constexpr const char* kCannotChoose = "This version of the Quavermint background service cannot record individual apps.";
constexpr const char* kUnknown = "Quavermint could not reach the background service to check";
constexpr const char* kNoneRunning = "None of the selected apps are running, so nothing was recorded.";

// Ring names are system-wide, so the pid keeps test processes running side by side apart and the
// counter keeps the fixtures of one process apart: process 1234 gets "/qm-link-test-1234-0", then
// "/qm-link-test-1234-1".
std::string uniqueRingName() {
    static std::atomic<int> counter{0};
    return "/qm-link-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// What the scripted service answers; each field replaces the standard reply of its request.
struct ServiceScript {
    std::optional<std::uint32_t> startStatus = 0; // nullopt: StartCapture gets no reply
    std::uint32_t captureState = 0;               // QueryStatus: 0 idle, 1 capturing
    // A bit set. In the SourceDecision cases bit 0 (1) lets the link ask for chosen applications
    // and bit 1 (2) for an input device, so the default 3 allows both.
    std::optional<std::uint32_t> capabilities = 3; // nullopt: ClientHello gets no reply
};

// Tests call runPass themselves, so each pass runs to its end before the next check and no timing
// is involved. The Services made here hold lambdas that capture the fixture, so a link must not
// outlive it; as locals of the test bodies, the links are gone first.
class Link : public testing::Test {
protected:
    Link() { serve(ServiceScript{}); }
    // Runs after the test body's own links and ring mappings are gone, and removes the ring's name
    // so that it does not stay on the system after the test.
    ~Link() override { quavermint::SharedRingMapping::unlink(ringName); }

    // Replaces the whole script, not single fields: what a caller leaves out goes back to its
    // default. serve({.startStatus = 2}) thus refuses starts but still answers ClientHello with
    // capabilities 3 and reports an idle service.
    void serve(ServiceScript script) {
        // The script is captured by value because the server calls this lambda long after serve()
        // has returned.
        server.setScript([script](const FakeControlServer::Request& request) -> std::vector<FakeControlServer::Bytes> {
            const auto type = static_cast<ipc::MessageType>(request.header.type);
            const std::uint32_t reply = ipc::replyTypeFor(request.header.type);
            if (type == ipc::MessageType::StartCapture) {
                if (!script.startStatus) {
                    // An empty list sends nothing back, so the link has to run into its reply
                    // timeout.
                    return {};
                }
                ipc::StartCaptureReplyPayload payload{};
                payload.status = *script.startStatus;
                ipc::writeTextField(payload.message, *script.startStatus == 0 ? "" : "refused");
                return {FakeControlServer::message(reply, payload)};
            }
            if (type == ipc::MessageType::QueryStatus) {
                ipc::StatusReplyPayload payload{};
                payload.state = script.captureState;
                payload.sampleRate = 48000;
                payload.channels = 2;
                return {FakeControlServer::message(reply, payload)};
            }
            if (type == ipc::MessageType::ClientHello) {
                if (!script.capabilities) {
                    return {};
                }
                return {FakeControlServer::message(reply, ipc::ClientHelloReplyPayload{1, 3, 0, 0, *script.capabilities})};
            }
            // Requests without a field in ServiceScript, SetCaptureSource among them, get the
            // server's ordinary reply.
            return FakeControlServer::standardReply(request);
        });
    }

    // Takes the socket path as a parameter so that a test can point a link at a path where nothing
    // listens, while the lease, selection, run folder and ring name stay the same for each link of
    // the fixture.
    PluginLink::Services services(const std::string& socketPath) {
        PluginLink::Services s;
        s.client.controlSocketPath = socketPath;
        s.client.xpcServiceName = "qm-link-test-no-xpc";
        // Keeps the cases with an unanswered request short, since each such request waits this
        // long.
        s.client.replyTimeoutMs = 200;
        s.appSupportFolder = dir / "support";
        s.runFolder = dir / "run";
        s.ringName = ringName;
        // This lambda and the clock below read the fixture's members at call time, so a test that
        // changes `apps` or `now` affects links that already exist.
        s.listApps = [this] { return apps; };
        s.parentChain = [](const std::string&) {
            quavermint::util::ParentChain chain;
            chain.chain = {4000, 300, 1};
            // Only two of the three processes in the chain are excluded, which is why a start
            // request is expected to carry an excludePidCount of 2 and not 3.
            chain.excluded = {4000, 300};
            chain.dawName = "REAPER";
            return chain;
        };
        s.hostDescription = [] { return std::string("REAPER"); };
        s.nowMs = [this] { return now; };
        s.launchApplication = [this] {
            ++launches;
            return true;
        };
        // Returns at once, so a wait the link makes through this hook takes no real time.
        s.pause = [](int) { return true; };
        return s;
    }

    std::unique_ptr<PluginLink> makeLink(PluginCaptureState& forState) {
        return std::make_unique<PluginLink>(forState, services(server.path()));
    }

    static void prepare(PluginCaptureState& target) {
        // These values differ from the 48000 and 512 of `format`. A start request with 44100 and
        // 256 therefore shows that the link took the host's format from the state and not from the
        // argument of runPass.
        target.hostRate = 44100;
        target.hostChannels = 2;
        target.hostBlockSize = 256;
        target.hostFormatSet = true;
    }

    // Searches all that the server has recorded since the fixture was made, whichever link sent
    // it. The counts in the tests are totals over all passes so far, not per pass.
    std::vector<FakeControlServer::Request> requestsOf(ipc::MessageType type) const {
        std::vector<FakeControlServer::Request> found;
        for (const auto& request : server.requests()) {
            if (request.header.type == static_cast<std::uint32_t>(type)) {
                found.push_back(request);
            }
        }
        return found;
    }

    // Copies the text while holding messageMutex, the lock that goes with userMessage.
    std::string userMessage() {
        std::lock_guard lock(state.messageMutex);
        return state.userMessage;
    }

    void saveSelection(const quavermint::SourceSelection& selection) {
        ASSERT_TRUE(quavermint::saveSourceSelection(selection, dir / "support" / "source-selection"));
    }

    // Must stay ahead of `server`, whose socket path is built from it: members are initialised in
    // the order of their declaration and destroyed in reverse, so the folder also outlives the
    // server.
    TempDir dir{"qm-link"};
    std::string ringName = uniqueRingName();
    FakeControlServer server{(dir / "ctl").string()};
    PluginCaptureState state;
    std::vector<quavermint::AudioApp> apps;
    // The link's clock in milliseconds. It moves only when a test adds to it, so a lease written
    // with `now` stays fresh however long the test really takes.
    std::int64_t now = 1'800'000'000'000;
    int launches = 0;
    const PluginLink::StartFormat format{48000, 2, 512};
};

// Two links share one state here: the first finds no listener and must drop its start request
// after one warning, the second reaches the server and must start the capture through its status
// poll alone.
TEST_F(Link, StartWhileTheServiceIsAwayWaitsForTheStatusPollToStartIt) {
    LogLineCapture log;
    PluginLink link(state, services((dir / "nobody-listens").string()));
    link.runPass(PluginLink::startCapture, format);
    EXPECT_EQ(log.count("PluginIPC: cannot StartCapture — not connected", spdlog::level::warn), 1);
    EXPECT_FALSE(state.connected.load());
    EXPECT_FALSE(state.capturing.load());

    link.runPass(PluginLink::none, format);
    EXPECT_EQ(log.count("cannot StartCapture"), 1) << "the request is not retried by itself";

    auto other = makeLink(state);
    // Prepared only now because a prepared instance takes the lease in its pass. Had the first
    // link, which is still alive, done so, `other` would find the lease held elsewhere and would
    // not be the owner that the poll restarts.
    prepare(state);
    other->runPass(PluginLink::none, format);
    EXPECT_TRUE(state.connected.load());
    const auto starts = requestsOf(ipc::MessageType::StartCapture);
    ASSERT_EQ(starts.size(), 1u) << "the status poll restarts the capture of a prepared owner";
    ipc::StartCaptureRequestPayload payload{};
    // The payload arrives as plain bytes, so it is copied into a typed struct instead of being
    // read through a cast pointer.
    std::memcpy(&payload, starts[0].payload.data(), sizeof payload);
    EXPECT_EQ(payload.sampleRate, 44100u);
    EXPECT_EQ(payload.bufferFrames, 256u);
    EXPECT_EQ(payload.excludePidCount, 2u);
    EXPECT_STREQ(payload.hostName, "REAPER");
}

struct StartReplyCase {
    const char* why;
    std::optional<std::uint32_t> status;
    bool capturing;
    std::int32_t captureStatus;
};

// Link already derives from testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class StartReply : public Link, public testing::WithParamInterface<StartReplyCase> {};

TEST_P(StartReply, CountsOkAndAlreadyCapturingAsStarted) {
    const StartReplyCase& c = GetParam();
    serve({.startStatus = c.status});
    auto link = makeLink(state);
    // The state is not prepared in these cases: an explicit start request goes out even without a
    // host format.
    link->runPass(PluginLink::startCapture, format);
    EXPECT_EQ(state.capturing.load(), c.capturing) << c.why;
    EXPECT_EQ(state.captureStatus.load(), c.captureStatus) << c.why;
}

// A refused start keeps the service's status, but a missing reply leaves captureStatus at 0, the
// same as "ok". Only `capturing` tells those two cases apart.
INSTANTIATE_TEST_SUITE_P(Cases, StartReply,
                         testing::Values(StartReplyCase{"ok", 0u, true, 0}, StartReplyCase{"already capturing", 4u, true, 4},
                                         StartReplyCase{"pipeline error", 2u, false, 2},
                                         StartReplyCase{"no reply at all is no start", std::nullopt, false, 0}));

// The service stays idle and refuses each start. Pass 1 asks, passes 2 to 6 hold back, pass 7 asks
// again and pass 13 would be next, so twelve passes give two requests. A retry every fifth pass
// would give three, in passes 1, 6 and 11.
TEST_F(Link, RefusedRestartIsTriedAgainEverySixthPass) {
    serve({.startStatus = 2});
    prepare(state);
    auto link = makeLink(state);
    for (int pass = 1; pass <= 12; ++pass) {
        link->runPass(PluginLink::none, format);
    }
    EXPECT_EQ(requestsOf(ipc::MessageType::StartCapture).size(), 2u) << "passes 1 and 7";
    EXPECT_FALSE(state.capturing.load());
}

TEST_F(Link, MapsTheRingIntoAFreeSlotAndGivesItUpWithTheLease) {
    auto ring = quavermint::SharedRingMapping::create(ringName);
    ASSERT_TRUE(ring);
    // A service that already reports a capture needs no StartCapture: the pass goes straight to
    // mapping the ring and counts as capturing.
    serve({.captureState = 1});
    prepare(state);
    LogLineCapture log;
    auto link = makeLink(state);
    link->runPass(PluginLink::none, format);
    ASSERT_NE(state.ring.load(), nullptr);
    EXPECT_EQ(state.liveSlot.load(), 1);
    EXPECT_TRUE(state.capturing.load());
    EXPECT_EQ(log.count("PluginIPC: opened SharedAudioBuffer (slot 1)"), 1);
    // Bit n of slotMask stands for slot n, so slot 1 is 1 << 1 = 0x2.
    EXPECT_NE(quavermint::ring_detail::atomicField(ring->slotMask).load() & 0x2u, 0u);

    // Overwrites the link's own lease with a fresh one of owner 99, as another instance taking
    // over would. The link learns of it only when its next pass reads the file.
    writeCaptureLease(captureLeasePath(dir / "support"), 99, "Bitwig Studio", true, now);
    link->runPass(PluginLink::none, format);
    EXPECT_EQ(state.ring.load(), nullptr);
    EXPECT_EQ(state.liveSlot.load(), -1);
    EXPECT_FALSE(state.leaseOwner.load());
    EXPECT_TRUE(state.leaseHeldElsewhere.load());
    EXPECT_TRUE(state.holderActive.load());
    EXPECT_EQ(state.leaseHolderHost, "Bitwig Studio");
    EXPECT_EQ(quavermint::ring_detail::atomicField(ring->slotMask).load() & 0x2u, 0u) << "the slot was freed";
    EXPECT_EQ(log.count("PluginIPC: released SharedAudioBuffer (not capture owner)"), 1);

    // The foreign lease is now exactly 3000 ms old, which already counts as stale, so the next
    // pass may take it.
    now += 3000; // the other holder went quiet
    link->runPass(PluginLink::none, format);
    EXPECT_TRUE(state.leaseOwner.load());
    EXPECT_NE(state.ring.load(), nullptr) << "a fresh slot after the lease came back";
    link->runExitPath(PluginLink::none);
    EXPECT_EQ(state.ring.load(), nullptr);
    EXPECT_FALSE(fs::exists(captureLeasePath(dir / "support"))) << "the exit path gives up the lease";
}

// The audio thread's underruns and skips between the last pass and the exit reach the log: the
// live-stream checks explain every gap in the track by them.
TEST_F(Link, TheExitPathLogsWhatTheAudioThreadCountedSinceTheLastPass) {
    serve({.captureState = 1});
    prepare(state);
    LogLineCapture log;
    auto link = makeLink(state);
    link->runPass(PluginLink::none, format);
    // The counters are raised directly in the state, in place of the audio thread. No pass
    // follows, so the exit path is the only step left that can log them.
    state.underrunCount.fetch_add(2);
    state.backlogSkipCount.fetch_add(1);
    link->runExitPath(PluginLink::none);
    EXPECT_EQ(log.count(" underrun=2 "), 1);
    EXPECT_EQ(log.count(" skipped=1"), 1);
}

// The service died and a new one, started before the link noticed, made a new ring under the same
// name: the link greets the new service and plays from the new ring; the old one keeps no slot.
TEST_F(Link, ARestartedServiceIsGreetedAgainAndItsNewRingMapped) {
    auto oldRing = quavermint::SharedRingMapping::create(ringName);
    ASSERT_TRUE(oldRing);
    serve({.captureState = 1});
    prepare(state);
    auto link = makeLink(state);
    link->runPass(PluginLink::none, format);
    ASSERT_NE(state.ring.load(), nullptr);
    ASSERT_NE(quavermint::loadSlotMask(*oldRing) & 0x2u, 0u);

    LogLineCapture log;
    server.dropClients();
    // Creating a ring under a name in use gives that name to the new ring, while the old mapping
    // stays readable through oldRing. That lets the test look at the slots of both.
    auto newRing = quavermint::SharedRingMapping::create(ringName);
    ASSERT_TRUE(newRing);
    // Noticing the dropped connection, greeting the service and mapping its ring need not fall
    // into one pass. The loop allows three and stops as soon as slot 1 of the new ring is taken.
    for (int pass = 0; pass < 3 && (quavermint::loadSlotMask(*newRing) & 0x2u) == 0; ++pass) {
        link->runPass(PluginLink::none, format);
    }
    EXPECT_NE(quavermint::loadSlotMask(*newRing) & 0x2u, 0u) << "a slot on the new ring";
    // Bit 0 is masked out because readers are given slots from 1 upwards; what remains are the
    // reader slots, and none may still be set.
    EXPECT_EQ(quavermint::loadSlotMask(*oldRing) & ~1u, 0u) << "none left on the old one";
    EXPECT_EQ(log.count("PluginIPC: the service's ring was replaced"), 1);
    EXPECT_EQ(requestsOf(ipc::MessageType::ClientHello).size(), 2u) << "the new service was greeted";
    EXPECT_TRUE(state.capturing.load());
    link->runExitPath(PluginLink::none);
}

// A second instance whose start request ran while another instance holds the lease: its ring goes,
// and so does "capturing", so that its editor does not show a capture it does not play.
TEST_F(Link, AnInstanceThatLosesTheLeaseIsNotCapturing) {
    auto ring = quavermint::SharedRingMapping::create(ringName);
    ASSERT_TRUE(ring);
    serve({.captureState = 1});
    prepare(state);
    auto link = makeLink(state);
    link->runPass(PluginLink::none, format);
    ASSERT_TRUE(state.capturing.load());

    writeCaptureLease(captureLeasePath(dir / "support"), 99, "Bitwig Studio", true, now);
    link->runPass(PluginLink::none, format);
    EXPECT_FALSE(state.leaseOwner.load());
    EXPECT_FALSE(state.capturing.load()) << "the ring is released: nothing feeds this instance";

    writeCaptureLease(captureLeasePath(dir / "support"), 99, "Bitwig Studio", true, now);
    link->runPass(PluginLink::startCapture, format);
    // The one request is that of the last pass. The first pass sent none, as the service already
    // reported a capture.
    EXPECT_EQ(requestsOf(ipc::MessageType::StartCapture).size(), 1u) << "the host's start request still goes out";
    EXPECT_FALSE(state.capturing.load()) << "but the lease holder plays the capture";
    link->runExitPath(PluginLink::none);
}

// The chosen applications quit, the service ended the capture and the link's restarts are
// refused; the user switches the source back to all applications: the next pass starts the capture
// of the system mix, and tells the service so, instead of waiting out its back-off.
TEST_F(Link, ASourceChangeAfterARefusalStartsAtOnceWithTheNewSource) {
    // The fixture's `apps` list stays empty, so the chosen player is not running and the link
    // refuses by itself, with status 8, before any StartCapture goes out.
    quavermint::SourceSelection chosen;
    chosen.chosen = true;
    chosen.apps = {{"org.example.Player", "Player", 1.0f}};
    saveSelection(chosen);
    prepare(state);
    auto link = makeLink(state);
    link->runPass(PluginLink::none, format);
    EXPECT_EQ(state.captureStatus.load(), 8) << "none of the chosen applications runs";
    EXPECT_TRUE(requestsOf(ipc::MessageType::StartCapture).empty());
    link->runPass(PluginLink::none, format);
    EXPECT_TRUE(requestsOf(ipc::MessageType::StartCapture).empty()) << "backing off";

    // A default selection means all applications. This is only the third pass, well short of the
    // seventh in which an unchanged source would be tried again, so a request now can come only
    // from the changed selection.
    saveSelection(quavermint::SourceSelection{});
    link->runPass(PluginLink::none, format);
    ASSERT_EQ(requestsOf(ipc::MessageType::StartCapture).size(), 1u) << "the new source is tried at once";
    const auto sources = requestsOf(ipc::MessageType::SetCaptureSource);
    // The last SetCaptureSource is the one that counts, because earlier passes may have sent
    // others.
    ASSERT_FALSE(sources.empty());
    ipc::SetCaptureSourcePayload told{};
    std::memcpy(&told, sources.back().payload.data(), sizeof told);
    EXPECT_EQ(told.mode, static_cast<std::uint32_t>(ipc::CaptureMode::System));
    EXPECT_EQ(told.count, 0u);
    EXPECT_EQ(state.captureStatus.load(), 0);
    EXPECT_EQ(userMessage(), "");
}

TEST_F(Link, FullConsumerPoolGivesTheNoSlotStatus) {
    auto ring = quavermint::SharedRingMapping::create(ringName);
    ASSERT_TRUE(ring);
    // Takes each slot a reader can get, 1 to kRingSlots - 1, and never gives one back, so the link
    // finds the ring but no room in it.
    for (int slot = 1; slot < quavermint::kRingSlots; ++slot) {
        ASSERT_GE(quavermint::claimReaderSlot(*ring, quavermint::ringStampNow()).slot, 1);
    }
    serve({.captureState = 1});
    prepare(state);
    LogLineCapture log;
    auto link = makeLink(state);
    link->runPass(PluginLink::none, format);
    EXPECT_EQ(state.ring.load(), nullptr);
    EXPECT_EQ(state.captureStatus.load(), 6);
    // The service does report a capture, but without a slot this instance cannot play it and must
    // not show it as its own.
    EXPECT_FALSE(state.capturing.load());
    EXPECT_EQ(log.count("PluginIPC: ring consumer pool full - no slot available", spdlog::level::warn), 1);
}

// Both links live in this process and share the lease file, the service and the clock; only their
// states differ. The order of the passes decides who holds the lease, so it must not be changed.
TEST_F(Link, OneOfTwoInstancesHoldsTheLeaseUntilItLeavesOrIsTakenOver) {
    PluginCaptureState otherState;
    prepare(state);
    prepare(otherState);
    auto first = makeLink(state);
    auto second = makeLink(otherState);
    first->runPass(PluginLink::none, format);
    first->runPass(PluginLink::none, format); // the lease names the host once its chain is known
    second->runPass(PluginLink::none, format);
    EXPECT_TRUE(state.leaseOwner.load());
    EXPECT_FALSE(otherState.leaseOwner.load());
    EXPECT_EQ(otherState.leaseHolderHost, "REAPER");

    otherState.takeOverRequested = true; // "Use capture here"
    // The second link has to run first: its pass writes the lease in its own name, and only then
    // can the first link's pass find that it has lost it.
    second->runPass(PluginLink::none, format);
    first->runPass(PluginLink::none, format);
    EXPECT_TRUE(otherState.leaseOwner.load());
    EXPECT_FALSE(state.leaseOwner.load());

    second->runExitPath(PluginLink::none);
    // `now` has not moved since the second link's last pass, so its lease cannot have gone stale.
    // The first link gets the lease back only because the exit path removed it.
    first->runPass(PluginLink::none, format);
    EXPECT_TRUE(state.leaseOwner.load()) << "a leaving holder frees the lease at once";
}

TEST_F(Link, UnpreparedInstanceKeepsNoLeaseAndShowsNoOtherHolder) {
    writeCaptureLease(captureLeasePath(dir / "support"), 99, "Bitwig Studio", false, now);
    auto link = makeLink(state);
    link->runPass(PluginLink::none, format);
    // For an unprepared instance leaseOwner does not mean that the file is its own: it stays true
    // beside another's fresh lease, and no other holder is shown.
    EXPECT_TRUE(state.leaseOwner.load());
    EXPECT_FALSE(state.leaseHeldElsewhere.load());
    EXPECT_TRUE(fs::exists(captureLeasePath(dir / "support"))) << "another's fresh lease stays";
    now += 3000;
    link->runPass(PluginLink::none, format);
    // The stale file is removed and not replaced, since an instance without a host format writes
    // no lease.
    EXPECT_FALSE(fs::exists(captureLeasePath(dir / "support"))) << "a stale one is cleared";
}

// The source decision: which source the saved selection asks for, what the service can do and
// whether it answered the handshake.
struct SourceCase {
    const char* why;
    const char* source; // "system", "chosen", "chosen-none-running", "input"
    std::optional<std::uint32_t> capabilities;
    std::optional<std::uint32_t> startMode; // nullopt: refused, no StartCapture
    const char* userText;
};

class SourceDecision : public Link, public testing::WithParamInterface<SourceCase> {};

TEST_P(SourceDecision, StartsOrRefusesAsTheServiceCan) {
    const SourceCase& c = GetParam();
    serve({.capabilities = c.capabilities});
    quavermint::SourceSelection selection;
    const std::string source = c.source;
    // rfind with position 0 tests for a prefix, so both "chosen" and "chosen-none-running" select
    // the player, but only the exact word "chosen" also puts it among the running applications.
    if (source.rfind("chosen", 0) == 0) {
        selection.chosen = true;
        selection.apps = {{"org.example.Player", "Player", 0.5f}};
        if (source == "chosen") {
            apps = {{"org.example.Player", "Player", 5150, true, {}}};
        }
    } else if (source == "input") {
        selection.inputOn = true;
    }
    saveSelection(selection);

    auto link = makeLink(state);
    link->runPass(PluginLink::startCapture, format);

    const auto starts = requestsOf(ipc::MessageType::StartCapture);
    if (!c.startMode) {
        EXPECT_TRUE(starts.empty()) << c.why;
        // Each refusal in the table gives the same status 8; only the message tells the user which
        // reason it was.
        EXPECT_EQ(state.captureStatus.load(), 8) << c.why;
        EXPECT_NE(userMessage().find(c.userText), std::string::npos) << c.why << ": " << userMessage();
        return;
    }
    ASSERT_EQ(starts.size(), 1u) << c.why;
    ipc::StartCaptureRequestPayload payload{};
    std::memcpy(&payload, starts[0].payload.data(), sizeof payload);
    EXPECT_EQ(payload.mode, *c.startMode) << c.why;
    const auto sources = requestsOf(ipc::MessageType::SetCaptureSource);
    ASSERT_EQ(sources.size(), 1u) << c.why << ": the source goes first, replacing the one the service holds";
    ipc::SetCaptureSourcePayload told{};
    std::memcpy(&told, sources[0].payload.data(), sizeof told);
    EXPECT_EQ(told.mode, *c.startMode) << c.why;
    if (source == "chosen") {
        EXPECT_EQ(payload.appPidCount, 1u);
        EXPECT_EQ(payload.appPids[0], 5150u);
        // The gain travels in thousandths: 0.5 in the selection becomes 500.
        EXPECT_EQ(told.attenuations[0], 500u) << "with their gains";
    } else {
        EXPECT_EQ(told.count, 0u) << c.why;
    }
}

// startMode is 0 for the system mix, 1 for chosen applications and 2 for the input device. The
// system mix starts even with no capabilities or no handshake. The other two need their own bit:
// without it the text is kCannotChoose, and without any handshake it is kUnknown, because the link
// cannot tell what the service supports.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceDecision,
    testing::Values(SourceCase{"system audio", "system", 0u, 0u, ""},
                    SourceCase{"system audio needs no handshake", "system", std::nullopt, 0u, ""},
                    SourceCase{"chosen applications", "chosen", 1u, 1u, ""},
                    SourceCase{"chosen without the capability", "chosen", 2u, std::nullopt, kCannotChoose},
                    SourceCase{"chosen without a handshake", "chosen", std::nullopt, std::nullopt, kUnknown},
                    SourceCase{"chosen but none running", "chosen-none-running", 3u, std::nullopt, kNoneRunning},
                    SourceCase{"input device", "input", 2u, 2u, ""},
                    SourceCase{"input without its capability", "input", 1u, std::nullopt, kCannotChoose},
                    SourceCase{"input without a handshake", "input", std::nullopt, std::nullopt, kUnknown}));

TEST_F(Link, StartDaemonDropsItsMarkerInAPrivateRunFolderAndLaunchesTheApplication) {
    LogLineCapture log;
    PluginLink link(state, services((dir / "nobody-listens").string()));
    link.runPass(PluginLink::startDaemon, format);
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(fs::exists(dir / "run" / "start-daemon-request"));
    // Comparing all permission bits with owner_all means mode 0700 exactly: the group and others
    // may have no access to the folder that holds the marker.
    EXPECT_EQ(fs::status(dir / "run").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(log.count("PluginIPC: dropping start-daemon marker and launching tray"), 1);
}

TEST_F(Link, AStartDaemonThatCouldNotLaunchOrGotNoAnswerSaysSo) {
    // The editor's button waits for this; without it, it would say "Starting..." for ever.
    PluginLink link(state, services((dir / "nobody-listens").string()));
    link.runPass(PluginLink::startDaemon, format);
    EXPECT_EQ(state.daemonStart.load(), DaemonStartOutcome::noAnswer) << "launched, but no service came up";

    // The three links share one state and the outcome stays there until it is reset, so without
    // this the next check could pass on the previous link's result.
    state.daemonStart = DaemonStartOutcome::none;
    auto failing = services((dir / "nobody-listens").string());
    failing.launchApplication = [] { return false; };
    PluginLink refused(state, std::move(failing));
    refused.runPass(PluginLink::startDaemon, format);
    EXPECT_EQ(state.daemonStart.load(), DaemonStartOutcome::launchFailed);

    state.daemonStart = DaemonStartOutcome::none;
    PluginLink reached(state, services(server.path()));
    reached.runPass(PluginLink::startDaemon, format);
    // Success has no value of its own: daemonStart stays at none, and a service that was reached
    // shows in the state's connection fields.
    EXPECT_EQ(state.daemonStart.load(), DaemonStartOutcome::none) << "the service answered";
}

// One greeting serves the whole connection, and its answer stays in the state for later passes.
// Only a lost connection brings another, as in ARestartedServiceIsGreetedAgainAndItsNewRingMapped.
TEST_F(Link, HandshakeIsSentOncePerLink) {
    auto link = makeLink(state);
    for (int pass = 0; pass < 3; ++pass) {
        link->runPass(PluginLink::none, format);
    }
    EXPECT_EQ(requestsOf(ipc::MessageType::ClientHello).size(), 1u);
    EXPECT_EQ(state.capabilities.load(), 3u);
    EXPECT_TRUE(state.helloAnswered.load());
    EXPECT_EQ(state.serviceVersion[1].load(), 3u);
}

} // namespace
