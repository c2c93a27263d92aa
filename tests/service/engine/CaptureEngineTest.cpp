// The capture engine's decisions on a simulated sound server with the real pipeline builders: join
// or refuse, consumers, what a capture that ended by itself tells the user, status snapshots and
// the permission evidence it gathers.
#include "EngineRig.h"

#include "service/engine/CaptureStopText.h"
#include "core/ipc/CaptureStatus.h"
#include "support/CaseName.h"
#include "support/ChildProcess.h"
#include "support/InstantCaptureClock.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

namespace quavermint {
namespace {

using test::EngineRig;
using test::request;
using test::textOf;

constexpr std::uint32_t kA = EngineRig::kAppA;
constexpr std::uint32_t kB = EngineRig::kAppB;

// Passes the size of the field along, so the fixed-size text is read within its bounds.
std::string messageOf(const ipc::StartCaptureReplyPayload& reply) { return textOf(reply.message, sizeof reply.message); }

// A capture of the simulated microphone alone.
CaptureRequest microphoneRequest(int clientId)
{
    // input alone makes it a microphone capture; mix stays off, so no system audio is asked for
    // and losing the device ends the capture.
    CaptureRequest input = request(clientId);
    input.input = true;
    input.inputUid = "sim.mic";
    return input;
}

// Whether the engine's wake descriptor is readable within `timeoutMs` (only a guard against a hang).
bool wakes(CaptureEngine& engine, int timeoutMs)
{
    // Returns as soon as the descriptor is readable; a timeout of 0 asks for the present state
    // without waiting. The events are checked as well, since poll also returns 1 for an error on
    // the descriptor.
    pollfd entry{engine.wakeDescriptor(), POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(CaptureEngine, ANewCapturePublishesTheRingFormatAndStopsWithTheFinalPosition)
{
    EngineRig rig;
    const auto reply = rig.engine().startCapture(request(5));
    ASSERT_EQ(reply.status, 0u) << messageOf(reply);
    EXPECT_EQ(reply.actualRate, 48000u);
    EXPECT_EQ(reply.actualChannels, 2u);
    EXPECT_EQ(textOf(reply.shmName, sizeof reply.shmName), rig.context.name);
    EXPECT_EQ(rig.context.ring().sampleRate, 48000u);
    EXPECT_EQ(rig.context.ring().channels, 2u);
    // Audio arrives in its own time, so the test waits until something was written; otherwise the
    // positions compared after the stop could both be 0.
    ASSERT_TRUE(test::eventually([&] { return loadWritePos(rig.context.ring()) > 0; }));

    EXPECT_EQ(rig.engine().stopCapture(5), 0u);
    EXPECT_FALSE(rig.engine().isCapturing());
    // The stop clears the format but keeps the positions: the final one equals the last write
    // position, which tells readers where the audio ends.
    EXPECT_EQ(rig.context.ring().sampleRate, 0u);
    EXPECT_EQ(rig.context.ring().channels, 0u);
    EXPECT_EQ(loadFinalWritePos(rig.context.ring()), loadWritePos(rig.context.ring()));
    EXPECT_GT(loadFinalWritePos(rig.context.ring()), 0u);
}

TEST(CaptureEngine, AJoinAtAnotherRateGetsTheRunningFormatAndEachClientCountsOnce)
{
    EngineRig rig;
    test::LogLineCapture log;
    ASSERT_EQ(rig.engine().startCapture(request(5)).status, 0u);

    // Asks for 44100 Hz while 48000 Hz runs. The rate does not make it another source, so the
    // client joins and learns the running format from the reply.
    CaptureRequest other = request(6);
    other.sampleRate = 44100;
    const auto joined = rig.engine().startCapture(other);
    EXPECT_EQ(joined.status, 0u);
    EXPECT_EQ(joined.actualRate, 48000u);
    EXPECT_EQ(log.count("CaptureEngine: client fd=6 joined at different format (requested=44100Hz/2ch, "
                        "actual=48000Hz/2ch, consumers=2)"),
              1);
    // Client 6 is in already, so the request succeeds and the count stays at 2.
    EXPECT_EQ(rig.engine().startCapture(other).status, 0u);
    EXPECT_EQ(rig.engine().consumerCount(), 2u) << "a second request of the same client is counted once";

    // An unknown client gets success and takes nobody out. The capture ends when the last consumer
    // leaves: 2 remain after client 99, 1 after client 6, none after client 5.
    EXPECT_EQ(rig.engine().stopCapture(99), 0u) << "a client that never joined";
    EXPECT_TRUE(rig.engine().isCapturing());
    EXPECT_EQ(rig.engine().stopCapture(6), 0u);
    EXPECT_TRUE(rig.engine().isCapturing());
    EXPECT_EQ(rig.engine().stopCapture(5), 0u);
    EXPECT_FALSE(rig.engine().isCapturing());
    // With nothing running, the same call that just succeeded gives an error status.
    EXPECT_EQ(rig.engine().stopCapture(5), static_cast<std::uint32_t>(ipc::CaptureStatus::NotCapturing));
}

TEST(CaptureEngine, AnInputRequestWhileTheSystemMixIsCapturedIsRefusedNamingBoth)
{
    EngineRig rig;
    test::LogLineCapture log;
    ASSERT_EQ(rig.engine().startCapture(request(5)).status, 0u);
    CaptureRequest input = request(6);
    input.input = true;
    const auto refused = rig.engine().startCapture(input);
    EXPECT_EQ(refused.status, 8u);
    EXPECT_EQ(messageOf(refused), "A recording of a different source is already running");
    EXPECT_EQ(log.count("CaptureEngine: client fd=6 asked for an input device but a capture of the system mix is "
                        "already running - refusing to hand it the wrong audio"),
              1);
    EXPECT_EQ(rig.engine().consumerCount(), 1u);
}

// What a request asks for, in the engine's words.
struct Source {
    // Both flags off means system audio: the whole mix when pids is empty, else the chosen apps.
    bool input = false;
    bool mix = false;
    std::string uid;
    std::vector<std::uint32_t> pids;
};

CaptureRequest requestFor(int clientId, const Source& source)
{
    CaptureRequest r = request(clientId, source.pids);
    r.input = source.input;
    r.mix = source.mix;
    r.inputUid = source.uid;
    return r;
}

struct JoinCase {
    const char* why;
    Source running;
    Source asked;
    bool joins;
};

class JoinOrRefuse : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinOrRefuse, OnlyTheSameSourceJoins)
{
    const JoinCase& c = GetParam();
    EngineRig rig;
    const auto started = rig.engine().startCapture(requestFor(5, c.running));
    // The first capture has to be running, or the answer to the second request would say nothing
    // about joining.
    ASSERT_EQ(started.status, 0u) << messageOf(started);
    const auto reply = rig.engine().startCapture(requestFor(6, c.asked));
    if (c.joins) {
        EXPECT_EQ(reply.status, 0u) << c.why << ": " << messageOf(reply);
        EXPECT_EQ(rig.engine().consumerCount(), 2u) << c.why;
    } else {
        EXPECT_EQ(reply.status, 8u) << c.why;
        EXPECT_EQ(messageOf(reply), "A recording of a different source is already running") << c.why;
        EXPECT_EQ(rig.engine().consumerCount(), 1u) << c.why;
    }
}

// Chosen apps are compared as a set: {kB, kA} joins {kA, kB}, while {kA} alone does not. An input
// capture compares the device and leaves the pids out. The device is compared by the uid as it was
// asked for, so an empty uid does not match "sim.mic". Adding or dropping the mixed-in input makes
// it another source in both directions.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinOrRefuse,
    testing::Values(
        JoinCase{"system joins system", {}, {}, true},
        JoinCase{"system with the input mixed in is another source", {}, {false, true, "sim.mic", {}}, false},
        JoinCase{"the mixed capture joins the same mix", {false, true, "sim.mic", {}}, {false, true, "sim.mic", {}},
                 true},
        JoinCase{"the mix of another input device", {false, true, "sim.mic", {}}, {false, true, "other.mic", {}},
                 false},
        JoinCase{"the mix without the input", {false, true, "sim.mic", {}}, {}, false},
        JoinCase{"input joins the same input", {true, false, "sim.mic", {}}, {true, false, "sim.mic", {}}, true},
        JoinCase{"input of the default device is another input", {true, false, "sim.mic", {}},
                 {true, false, "", {}}, false},
        JoinCase{"an input request ignores chosen apps", {true, false, "sim.mic", {}},
                 {true, false, "sim.mic", {EngineRig::kAppA}}, true},
        JoinCase{"chosen apps in another order", {false, false, "", {kA, kB}}, {false, false, "", {kB, kA}}, true},
        JoinCase{"a subset of the chosen apps", {false, false, "", {kA, kB}}, {false, false, "", {kA}}, false},
        JoinCase{"system while chosen apps run", {false, false, "", {kA}}, {}, false}),
    test::caseName<JoinCase>);

TEST(CaptureEngine, ChosenAppsThatExitedAreRefusedEvenWhileTheirCaptureRuns)
{
    EngineRig rig;
    ASSERT_EQ(rig.engine().startCapture(request(5, {kA, kB})).status, 0u);
    // kB ends after the start and no tick follows, so the capture still runs with both apps
    // chosen.
    rig.markGone(kB);
    // The same set of apps would otherwise join, so the refusal shows that apps that are gone are
    // looked for before joining. The status 8 is also the one for a different source; the message
    // tells the two apart.
    const auto refused = rig.engine().startCapture(request(6, {kB, kA}));
    EXPECT_EQ(refused.status, 8u);
    EXPECT_EQ(messageOf(refused), "One of the selected apps is no longer running, so nothing was recorded. Reopen it, "
                                  "or deselect it, then try again.");
}

struct ExitCase {
    const char* why;
    std::vector<std::uint32_t> pids;
    std::string text;
};

class ChosenAppsExit : public testing::TestWithParam<ExitCase> {};

TEST_P(ChosenAppsExit, TheLastOneGoneStopsTheTakeWithTheTextForTheCount)
{
    const ExitCase& c = GetParam();
    EngineRig rig;
    test::LogLineCapture log;
    ASSERT_EQ(rig.engine().startCapture(request(5, c.pids)).status, 0u);

    // Ends every app but the last. With one app the condition is 0 + 1 < 1, so the loop is
    // skipped; with two it ends kA.
    for (std::size_t i = 0; i + 1 < c.pids.size(); ++i) {
        rig.markGone(c.pids[i]);
        // Three ticks after one exit: the take goes on without a notice, and the log line must not
        // come again with each tick.
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_FALSE(rig.engine().tick().notify);
        }
        EXPECT_EQ(log.count("ChosenApps: PID " + std::to_string(c.pids[i]) + " exited mid-capture"), 1)
            << "logged once";
    }
    EXPECT_TRUE(rig.engine().isCapturing());

    rig.markGone(c.pids.back());
    // The tick that finds the last app gone does all of it: it stops the capture, returns the
    // notice and leaves the text in the status.
    const StopNotice notice = rig.engine().tick();
    EXPECT_TRUE(notice.notify);
    EXPECT_EQ(notice.code, 2u);
    EXPECT_EQ(notice.text, c.text);
    EXPECT_FALSE(rig.engine().isCapturing());
    const auto status = rig.engine().statusSnapshot();
    EXPECT_EQ(status.state, 0u);
    // The status field is shorter than a notice may be and keeps at most 127 characters of the
    // text.
    EXPECT_EQ(textOf(status.lastError, sizeof status.lastError), c.text.substr(0, 127));
    EXPECT_EQ(log.count("ChosenApps: every chosen app has exited - stopping the take"), 1);
    EXPECT_FALSE(rig.engine().tick().notify) << "told once";
}

INSTANTIATE_TEST_SUITE_P(Cases, ChosenAppsExit,
                         testing::Values(ExitCase{"one app", {kA}, chosenAppsGoneText(1)},
                                         ExitCase{"two apps", {kA, kB}, chosenAppsGoneText(2)}),
                         test::caseName<ExitCase>);

TEST(CaptureEngine, TheEndOfAChosenAppWakesTheLoopAndStopsTheTakeThoughItsIdStillAnswers)
{
    // kill(pid, 0) keeps answering for the chosen id, as it does once the kernel has handed the id
    // to a new process; the pidfd of the process that was chosen still tells of its end.
    test::ChildProcess::Options sleeping;
    sleeping.args = {"sleep", "600"};
    test::ChildProcess player(std::move(sleeping));
    EngineRig rig;
    // Gives kA the handle of the child process, so ending the child ends the chosen app for the
    // engine. Other ids get -1, which is no handle.
    rig.openProcessHandle = [&player](std::uint32_t pid) {
        return pid == kA ? os::openProcessHandle(static_cast<std::uint32_t>(player.pid())) : -1;
    };
    ASSERT_EQ(rig.engine().startCapture(request(5, {kA})).status, 0u);
    EXPECT_FALSE(wakes(rig.engine(), 0));
    EXPECT_FALSE(rig.engine().tick().notify);

    // SIGKILL cannot be caught or ignored, so the child is sure to end.
    ASSERT_TRUE(player.signal(SIGKILL));
    ASSERT_TRUE(wakes(rig.engine(), 30000));
    const StopNotice notice = rig.engine().tick();
    EXPECT_TRUE(notice.notify);
    EXPECT_EQ(notice.text, chosenAppsGoneText(1));
    EXPECT_FALSE(rig.engine().isCapturing());
    // A pidfd stays readable after its process has ended, so the engine has to stop watching it
    // once the end was handled; otherwise each sleep of the loop would return at once.
    EXPECT_FALSE(wakes(rig.engine(), 0)) << "an app that has ended does not keep the loop awake";
}

// A capture whose device does not come up (on a sound server: its record streams were not made)
// is an error reply that says so, never "started" over a deaf tap; the next request starts anew.
TEST(CaptureEngine, ACaptureWhoseDeviceDoesNotStartIsAnErrorReplyNotACapture)
{
    test::LogLineCapture log;
    EngineRig rig;
    // The failure is used up by one start, so the second request below reaches a device that
    // works.
    rig.world->failCall(hal::sim::SimCall::startDevice, hal::Status::timedOut, {}, 1);
    const auto failed = rig.engine().startCapture(request(5));
    EXPECT_EQ(failed.status, static_cast<std::uint32_t>(ipc::CaptureStatus::PipelineError));
    EXPECT_EQ(messageOf(failed), "Failed to start audio device: timed out");
    EXPECT_FALSE(rig.engine().isCapturing());
    EXPECT_TRUE(log.contains("Pipeline error: Failed to start audio device: timed out"));
    EXPECT_FALSE(log.contains("Capture started"));

    EXPECT_EQ(rig.engine().startCapture(request(5)).status, 0u);
    EXPECT_TRUE(rig.engine().isCapturing());
}

TEST(CaptureEngine, APipelineErrorWakesTheLoop)
{
    EngineRig rig;
    const CaptureRequest input = microphoneRequest(5);
    ASSERT_EQ(rig.engine().startCapture(input).status, 0u);
    EXPECT_FALSE(wakes(rig.engine(), 0));

    rig.world->removeDevice(rig.mic);
    ASSERT_TRUE(wakes(rig.engine(), 30000));
    // Taken before the tick, so an error that comes in between signals again and is not lost;
    // taken after it, the signal for unread news could be swallowed.
    rig.engine().takeWakeEvents();
    EXPECT_TRUE(rig.engine().tick().notify);
    EXPECT_FALSE(wakes(rig.engine(), 0));
}

TEST(CaptureEngine, UnpluggingTheMicrophoneEndsAMicrophoneCaptureWithItsText)
{
    EngineRig rig;
    const CaptureRequest input = microphoneRequest(5);
    ASSERT_EQ(rig.engine().startCapture(input).status, 0u);

    rig.world->removeDevice(rig.mic);
    // Kept outside the lambda because a notice is given by one tick only, so the poll that sees it
    // must save it.
    StopNotice notice;
    ASSERT_TRUE(test::eventually([&] {
        notice = rig.engine().tick();
        return notice.notify;
    }));
    // The expected text is looked up by error code, so this pins the code that the loss of the
    // device leads to, 514, and not the wording.
    EXPECT_EQ(notice.text, captureStopTextForErrorCode(514));
    EXPECT_FALSE(rig.engine().isCapturing());
}

TEST(CaptureEngine, AMixedCaptureOutlivesTheMicrophone)
{
    EngineRig rig;
    CaptureRequest mixed = request(5);
    // mix adds the microphone to system audio, so losing it still leaves a source to record.
    mixed.mix = true;
    mixed.inputUid = "sim.mic";
    ASSERT_EQ(rig.engine().startCapture(mixed).status, 0u);

    rig.world->removeDevice(rig.mic);
    // The capture goes on with system audio: the ring keeps growing and no end is reported.
    const std::uint64_t at = loadWritePos(rig.context.ring());
    ASSERT_TRUE(test::eventually([&] {
        // Checked at each poll, so an end reported at some point during the wait fails the test.
        EXPECT_FALSE(rig.engine().tick().notify);
        // A second is 48000 frames of 8 bytes (two floats), so half a second, 192000 bytes, must
        // be added after the position was read.
        return loadWritePos(rig.context.ring()) > at + 48000 * 8 / 2;
    }));
    EXPECT_TRUE(rig.engine().isCapturing());
}

TEST(CaptureEngine, StatusWhileIdleReportsTheDefaultOutputRateAndUnknownPermissionAsOk)
{
    EngineRig rig;
    // Differs from the 48000 Hz of the capture, so the rate in each status can be traced to its
    // origin.
    rig.defaultRate = 44100;
    const auto idle = rig.engine().statusSnapshot();
    EXPECT_EQ(idle.state, 0u);
    EXPECT_EQ(idle.sampleRate, 44100u);
    EXPECT_EQ(idle.channels, 0u);
    EXPECT_EQ(idle.permissionOk, 1u);
    EXPECT_EQ(idle.framesCaptured, 0u);

    ASSERT_EQ(rig.engine().startCapture(request(5)).status, 0u);
    const auto running = rig.engine().statusSnapshot();
    EXPECT_EQ(running.state, 1u);
    EXPECT_EQ(running.sampleRate, 48000u) << "the source's rate, not the default output's";
    EXPECT_EQ(running.channels, 2u);
    rig.engine().stopCapture(5);
    EXPECT_EQ(rig.engine().statusSnapshot().channels, 2u) << "the last capture's channels stay";
}

struct ExclusionCase {
    const char* why;
    bool feedbackProtection;
    std::uint32_t excludedCount;
    std::string host;
};

class Exclusions : public testing::TestWithParam<ExclusionCase> {};

TEST_P(Exclusions, StatusShowsTheExclusionsOnlyWhileFeedbackProtectionHonoursThem)
{
    const ExclusionCase& c = GetParam();
    EngineRig rig;
    // Both cases send the same request with two ids and a host name; this switch alone decides
    // whether the status shows 2 and "Live" or 0 and an empty text.
    rig.engine().setFeedbackProtection(c.feedbackProtection);
    CaptureRequest r = request(5);
    r.excludePids = {kA, 4711};
    r.hostName = "Live";
    ASSERT_EQ(rig.engine().startCapture(r).status, 0u);
    const auto status = rig.engine().statusSnapshot();
    EXPECT_EQ(status.excludedPidCount, c.excludedCount) << c.why;
    EXPECT_EQ(textOf(status.excludedHost, sizeof status.excludedHost), c.host) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, Exclusions,
                         testing::Values(ExclusionCase{"protection on", true, 2, "Live"},
                                         ExclusionCase{"protection off", false, 0, ""}),
                         test::caseName<ExclusionCase>);

TEST(CaptureEngine, UnsupportedFormatsAreRefusedBeforeAnythingIsBuilt)
{
    EngineRig rig;
    // Each pair has one value out of range: 17 channels, where 16 are accepted below, and the
    // rates 7999 and 384001 Hz with a channel count that is fine.
    for (const auto& [rate, channels] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {48000, 17}, {7999, 2}, {384001, 2}}) {
        CaptureRequest r = request(5);
        r.sampleRate = rate;
        r.channels = channels;
        const auto reply = rig.engine().startCapture(r);
        EXPECT_EQ(reply.status, static_cast<std::uint32_t>(ipc::CaptureStatus::InvalidFormat)) << rate << "/" << channels;
        EXPECT_FALSE(rig.engine().isCapturing());
    }
    CaptureRequest mono = request(5);
    mono.channels = 16;
    EXPECT_EQ(rig.engine().startCapture(mono).status, 0u) << "16 channels is the most readers follow";
}

TEST(CaptureEngine, ChosenAppsWithoutAnAudioSessionAreNamedInTheOkReply)
{
    test::InstantCaptureClock clock; // outlives the rig, whose capture reads it until shut down
    EngineRig rig;
    rig.captureClock = &clock;
    // The process exists, so the request is not refused for an app that is gone; what it lacks is
    // an audio session.
    rig.processes->add(EngineRig::kNotPlaying, 1, "/usr/bin/quiet");
    test::LogLineCapture log;
    // kA can be captured, so the take starts with status 0 and the message of the reply names the
    // app left out.
    const auto reply = rig.engine().startCapture(request(5, {kA, EngineRig::kNotPlaying}));
    ASSERT_EQ(reply.status, 0u) << messageOf(reply);
    EXPECT_NE(messageOf(reply).find("will be MISSING from this recording (PID 70003)"), std::string::npos)
        << messageOf(reply);
    EXPECT_EQ(log.count("will be MISSING from this recording (PID 70003)"), 1);
    EXPECT_EQ(clock.sleepsOf(std::chrono::seconds(1)), 2) << "one pause between each of the three set-up attempts";
    EXPECT_EQ(clock.sleepCount(), 2);
}

TEST(CaptureEngine, InputCapturesGiveNoPermissionEvidence)
{
    EngineRig rig;
    // With capture disallowed, a silent system capture would count towards a denial; an input
    // capture must not.
    rig.world->setCaptureAllowed(false);
    CaptureRequest input = request(5);
    input.input = true;
    ASSERT_EQ(rig.engine().startCapture(input).status, 0u);
    // Five polls, 2 s apart, reach 8 s, well past the 1.7 s after which a probe tone is judged, so
    // a probe would have shown by then.
    for (int poll = 0; poll < 5; ++poll) {
        rig.engine().tickPermissionProbe();
        rig.now += std::chrono::seconds(2);
    }
    rig.engine().stopCapture(5);
    EXPECT_EQ(rig.tools->tonesStarted, 0);
    EXPECT_EQ(rig.tools->measurements.load(), 0);
    EXPECT_EQ(rig.engine().permission().verdict(), PermissionVerdict::unknown);
    EXPECT_EQ(rig.engine().permission().denialCount(), 0u);
}

TEST(CaptureEngine, ShutdownAfterAnInputCaptureJudgesNothing)
{
    EngineRig rig;
    CaptureRequest input = request(5);
    input.input = true;
    ASSERT_EQ(rig.engine().startCapture(input).status, 0u);
    // The signal must have come in before the stop; only then does the test show that the engine
    // leaves it out of its judgement.
    ASSERT_TRUE(test::eventually([&] { return rig.engine().statusSnapshot().peakLeft > 0.1f; }))
        << "the microphone's tone reached the sink";
    rig.engine().stopCapture(5);
    // Neither the stop nor the shutdown may turn that signal into a verdict or leave the marker
    // file on disk.
    rig.engine().shutdown(); // the service ends while idle
    EXPECT_EQ(rig.engine().permission().verdict(), PermissionVerdict::unknown);
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "Quavermint" / PermissionEvidence::kMarkerFileName))
        << "a microphone's signal says nothing about the capture permission";
}

TEST(CaptureEngine, ASilentSystemCaptureIsProbedWithAToneThatALaterPollEvaluates)
{
    EngineRig rig;
    rig.world->setCaptureAllowed(false);
    ASSERT_EQ(rig.engine().startCapture(request(5)).status, 0u);
    // Repeated because the tone starts only once the tap has delivered, which takes its own time.
    // rig.now stands still meanwhile, so the tone starts at the time from which the next steps
    // count.
    ASSERT_TRUE(test::eventually([&] {
        rig.engine().tickPermissionProbe();
        return rig.tools->tonesStarted == 1;
    })) << "the first poll after the tap delivered starts the tone";
    // 1699 ms is one short of the 1700 ms at which the tone is judged; the extra millisecond
    // further down completes it.
    rig.now += std::chrono::milliseconds(1699);
    rig.engine().tickPermissionProbe();
    EXPECT_EQ(rig.tools->tonesStopped, 0) << "too early to judge";

    // Stopping an output takes the sound server a few cycles, during which the tap delivers on. The
    // sink counts a buffer after writing it to the ring, so a buffer is surely counted once the
    // next one is written.
    rig.tools->onStop = [&] {
        // This hook runs while the engine is stopping the tone, so more silent buffers arrive
        // before the engine judges. The poll must still end with one denial.
        const std::uint64_t at = loadWritePos(rig.context.ring());
        std::uint64_t next = at;
        EXPECT_TRUE(test::eventually([&] {
            next = loadWritePos(rig.context.ring());
            return next > at;
        }));
        EXPECT_TRUE(test::eventually([&] { return loadWritePos(rig.context.ring()) > next; }));
    };
    rig.now += std::chrono::milliseconds(1);
    rig.engine().tickPermissionProbe();
    EXPECT_EQ(rig.tools->tonesStopped, 1);
    EXPECT_EQ(rig.engine().permission().denialCount(), 1u) << "a silent tap while the tone played";
    EXPECT_EQ(rig.engine().permission().verdict(), PermissionVerdict::unknown) << "one observation is not enough";
}

TEST(CaptureEngine, ASilentChosenAppsCaptureStartsOneSystemMixProbeAndStopEndsIt)
{
    EngineRig rig;
    rig.world->setCaptureAllowed(false);
    // The answer of the measurement is fixed, so the denial below comes from it and not from the
    // simulated tap.
    rig.tools->measureResult = PermissionProbeTools::kDenied;
    ASSERT_EQ(rig.engine().startCapture(request(5, {kA})).status, 0u);
    // Five polls but one measurement: the later ones must not start a second probe for the same
    // capture.
    for (int poll = 0; poll < 5; ++poll) {
        rig.engine().tickPermissionProbe();
    }
    // The probe runs on its own thread: let it judge before the stop, which no longer waits for it.
    ASSERT_TRUE(test::eventually([&] { return rig.engine().permission().denialCount() == 1u; }));
    rig.engine().stopCapture(5);
    // The stop does not wait for the probe's thread, so its end is awaited before the counters are
    // read.
    EXPECT_TRUE(test::eventually([&] { return !rig.engine().permission().chosenProbeRunning(); })) << "the probe ended";
    EXPECT_EQ(rig.tools->measurements.load(), 1);
    EXPECT_EQ(rig.tools->tonesStarted, 0) << "chosen-apps captures play no tone";
    // Still 1: the stop adds no second denial for the same silence.
    EXPECT_EQ(rig.engine().permission().denialCount(), 1u);
}

} // namespace
} // namespace quavermint
