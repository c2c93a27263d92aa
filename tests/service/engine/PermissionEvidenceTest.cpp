/*
 * Tests how evidence about the capture permission adds up to a verdict: silent observations lead
 * to denied once a threshold is reached, signal in the tap leads to granted. The tests drive one
 * PermissionEvidence through beginCapture, tickPermissionProbe and endCapture, with fake probe
 * tools, a clock moved by hand and two counters for the buffers received and those carrying
 * signal. A plain capture is judged with a probe tone; a capture of chosen apps is judged by a
 * measurement on a separate thread, which has to be joined before its result is checked.
 */
#include "service/engine/PermissionEvidence.h"

#include "FakePermissionProbeTools.h"
#include "support/CaseName.h"
#include "support/Eventually.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns the bytes unchanged, so even a missing newline shows up in a comparison. A file that
// cannot be opened gives an empty string, which fails the marker checks.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PermissionEvidenceTest : public testing::Test {
protected:
    // Builds the object on the first call only, so a test can first prepare the folder, the marker
    // or a log capture. The clock is a lambda that reads now, so adding to now moves the object's
    // time without sleeping.
    PermissionEvidence& evidence()
    {
        if (!judge) {
            judge = std::make_unique<PermissionEvidence>(dir.path() / "Quavermint", tools, [this] { return now; });
        }
        return *judge;
    }

    // Has to run before the first evidence() call, so that the object starts out on an install
    // that was granted before. The content equals what a grant writes.
    void writeMarker()
    {
        std::filesystem::create_directories(dir.path() / "Quavermint");
        std::ofstream(dir.path() / "Quavermint" / PermissionEvidence::kMarkerFileName) << "1\n";
    }

    // The view holds pointers to the fixture's counters, not their values, so a later change to
    // buffers or signal is seen through a view made earlier. The leading true marks a running
    // capture; the idle case below passes false.
    PermissionEvidence::CaptureView capture(bool chosenApps = false, bool inputMode = false)
    {
        return {true, inputMode, chosenApps, &buffers, &signal};
    }

    std::filesystem::path marker() const { return dir.path() / "Quavermint" / PermissionEvidence::kMarkerFileName; }

    test::TempDir dir{"qm-permission"};
    test::FakePermissionProbeTools tools;
    // Stands still unless a test adds to it, so the 1700 ms limit can be met to the millisecond.
    Clock::time_point now = Clock::time_point{} + 1h;
    std::atomic<std::uint32_t> buffers{0};
    std::atomic<std::uint32_t> signal{0};
    // Declared last and so destroyed first, while the tools and the clock value it uses still
    // exist.
    std::unique_ptr<PermissionEvidence> judge;
};

// Without a marker the threshold is 2. The first silent tap leaves the verdict unknown, and
// unknown still counts as permissionOk(); the second flips both. A denial must not create the
// marker, because its presence stands for an earlier grant.
TEST_F(PermissionEvidenceTest, FreshInstallDeniesOnSecondSilentObservation)
{
    test::LogLineCapture log;
    evidence().observeDenial("silent_tap_at_stop", {});
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::unknown);
    EXPECT_TRUE(evidence().permissionOk());
    EXPECT_EQ(log.count("Permission: silent tap (silent_tap_at_stop), 1 of 2 observations - not accusing anyone yet"),
              1);

    evidence().observeDenial("silent_tap_at_stop", {});
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::denied);
    EXPECT_FALSE(evidence().permissionOk());
    EXPECT_EQ(log.count("Permission: DENIED (silent_tap_at_stop) after 2 independent observations"), 1);
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(PermissionEvidenceTest, MarkerRaisesTheThresholdToThree)
{
    writeMarker();
    // Set up before the first evidence() call, or the line about the raised threshold could be
    // logged before anything listens.
    test::LogLineCapture log;
    EXPECT_TRUE(evidence().everGranted());
    EXPECT_EQ(log.count("this install has measured GRANTED before, so a denial needs 3 independent observations"), 1);

    evidence().observeDenial("a", {});
    evidence().observeDenial("b", {});
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::unknown);
    evidence().observeDenial("c", {});
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::denied);
    // Never reset: every later observation declares Denied again, until a grant.
    evidence().publishGranted("tap_carried_signal", {});
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::granted);
    // Observations a, b and c still count after the grant, so d is the fourth against a threshold
    // of 3 and is enough alone.
    evidence().observeDenial("d", {});
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::denied);
}

// Two denials come first, so the grant has to overturn a denied verdict. Repeating it within the
// same capture adds no log line; beginCapture() allows one more, hence the total of 2.
TEST_F(PermissionEvidenceTest, GrantWritesTheMarkerOnceAndLogsOncePerCapture)
{
    test::LogLineCapture log;
    evidence().observeDenial("a", {});
    evidence().observeDenial("b", {});
    ASSERT_EQ(evidence().verdict(), PermissionVerdict::denied);

    evidence().publishGranted("tap_carried_signal", {});
    evidence().publishGranted("tap_carried_signal", {});
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::granted);
    EXPECT_TRUE(evidence().everGranted());
    EXPECT_EQ(readFile(marker()), "1\n");
    EXPECT_EQ(log.count("Permission: GRANTED (tap_carried_signal)"), 1);

    evidence().beginCapture();
    evidence().publishGranted("tap_carried_signal", {});
    EXPECT_EQ(log.count("Permission: GRANTED (tap_carried_signal)"), 2);
}

TEST_F(PermissionEvidenceTest, ExistingMarkerIsNotRewritten)
{
    std::filesystem::create_directories(dir.path() / "Quavermint");
    // A text that a grant would not write makes any rewrite visible.
    std::ofstream(marker()) << "kept";
    evidence().publishGranted("heard_probe_tone", {});
    EXPECT_EQ(readFile(marker()), "kept");
}

TEST_F(PermissionEvidenceTest, UnwritableMarkerStillGrants)
{
    // The support folder is a file: the marker cannot be written, the verdict changes in memory.
    std::ofstream(dir.path() / "Quavermint") << "x";
    evidence().publishGranted("heard_probe_tone", {});
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::granted);
    EXPECT_TRUE(evidence().everGranted());
}

// The first tick sees buffers without signal and starts a tone. The clock does not move before the
// second tick, so the 2 signal buffers grant at once instead of waiting until the tone is due for
// evaluation.
TEST_F(PermissionEvidenceTest, SignalInTheTapGrantsAndStopsTheTone)
{
    evidence().beginCapture();
    buffers = 5;
    evidence().tickPermissionProbe(capture());
    ASSERT_TRUE(evidence().probeTonePlaying());
    signal = 2;
    evidence().tickPermissionProbe(capture());
    EXPECT_FALSE(evidence().probeTonePlaying());
    EXPECT_EQ(tools.tonesStopped, 1);
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::granted);
}

// Evidence may come only from a running capture that is not in input mode. Both directions are
// tried: 50 buffers without signal must not count as a denial, and 40 with signal must not count
// as a grant.
TEST_F(PermissionEvidenceTest, NoEvidenceWhileIdleOrFromInputCaptures)
{
    evidence().beginCapture();
    buffers = 50;
    signal = 0;
    PermissionEvidence::CaptureView idle{false, false, false, &buffers, &signal};
    evidence().tickPermissionProbe(idle);
    evidence().tickPermissionProbe(capture(false, true));
    evidence().endCapture(capture(false, true));
    signal = 40;
    evidence().tickPermissionProbe(capture(false, true));
    evidence().endCapture(capture(false, true));
    EXPECT_EQ(tools.tonesStarted, 0);
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::unknown);
    EXPECT_EQ(evidence().denialCount(), 0u);
}

TEST_F(PermissionEvidenceTest, ToneWaitsForBuffersAndIsEvaluatedAfter1700ms)
{
    evidence().beginCapture();
    evidence().tickPermissionProbe(capture());
    EXPECT_EQ(tools.tonesStarted, 0) << "no buffers yet: nothing to judge";

    buffers = 3;
    evidence().tickPermissionProbe(capture());
    EXPECT_TRUE(evidence().probeTonePlaying());
    EXPECT_EQ(evidence().probeToneCount(), 1u);

    // One millisecond short of the limit. The buffers that arrived since the tone began do not
    // bring the evaluation forward.
    now += 1699ms;
    buffers = 10;
    evidence().tickPermissionProbe(capture());
    EXPECT_TRUE(evidence().probeTonePlaying()) << "too early to evaluate";
    EXPECT_EQ(evidence().denialCount(), 0u);

    // Exactly 1700 ms now, so the tone is stopped and judged. The buffer count stays at 10
    // throughout this poll, and its earlier rise from 3 does not help: silence without fresh
    // buffers is no denial.
    now += 1ms;
    evidence().tickPermissionProbe(capture());
    EXPECT_FALSE(evidence().probeTonePlaying());
    EXPECT_EQ(evidence().denialCount(), 0u) << "no buffers arrived during this poll: tap_stopped_during_tone";
}

// One row per outcome of a poll that evaluates a tone. Silence counts as a denial only if the tone
// was really played and buffers kept arriving; otherwise the poll stays undecided and adds no
// denial.
struct ToneCase {
    const char* why;
    double secondsPlayed;
    std::uint32_t signalAfterStop; // signal buffers counted while the poll ran
    // True raises buffers from 4 to 9 while the tone is being stopped; false leaves it at 4.
    bool buffersArriveDuringEvaluation;
    PermissionVerdict verdict;
    std::uint32_t denials;
    // Part of a log line is enough: a text ending in "1 of 2" matches a line that goes on with
    // "observations".
    const char* logged;
};

class ProbeToneEvaluation : public PermissionEvidenceTest, public testing::WithParamInterface<ToneCase> {};

TEST_P(ProbeToneEvaluation, JudgesTheTone)
{
    const ToneCase& c = GetParam();
    test::LogLineCapture log;
    tools.secondsPlayed = c.secondsPlayed;
    evidence().beginCapture();
    buffers = 4;
    evidence().tickPermissionProbe(capture());
    ASSERT_TRUE(evidence().probeTonePlaying());
    // Past the 1700 ms, so the next poll evaluates the tone instead of letting it play on.
    now += 2s;
    // The poll reads the counters once at its start and again after stopping the tone: the sink
    // counts on in between.
    tools.onStop = [this, &c] {
        signal = c.signalAfterStop;
        buffers = c.buffersArriveDuringEvaluation ? 9 : 4;
    };
    const PermissionEvidence::CaptureView view = capture();
    evidence().tickPermissionProbe(view);
    EXPECT_EQ(evidence().verdict(), c.verdict) << c.why;
    EXPECT_EQ(evidence().denialCount(), c.denials) << c.why;
    EXPECT_EQ(log.count(c.logged), 1) << c.why;
}

// In the second row the tone plays for 1.0 s and buffers go from 4 to 9, but signal reaches 1
// where 2 are needed. That makes it the first of 2 denials, so the verdict stays unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeToneEvaluation,
    testing::Values(
        ToneCase{"signal heard during the tone", 1.0, 2, true, PermissionVerdict::granted, 0,
                 "Permission: GRANTED (heard_probe_tone)"},
        ToneCase{"one buffer of signal is not enough", 1.0, 1, true, PermissionVerdict::unknown, 1,
                 "Permission: silent tap (silent_tap_during_tone), 1 of 2"},
        ToneCase{"tone never rendered proves nothing", 0.2, 0, true, PermissionVerdict::unknown, 0,
                 "Permission: undecided (tone_never_rendered)"},
        ToneCase{"tap delivered nothing during the tone", 1.0, 0, false, PermissionVerdict::unknown, 0,
                 "Permission: undecided (tap_stopped_during_tone)"}),
    test::caseName<ToneCase>);

// Each round starts a tone, moves on 2 s and evaluates it. buffers stays at 1, so no round yields
// evidence and the verdict remains open; it is the limit that stops the tones after three of the
// five rounds.
TEST_F(PermissionEvidenceTest, AtMostThreeTonesPerCaptureAndFailedToneWarns)
{
    test::LogLineCapture log;
    evidence().beginCapture();
    buffers = 1;
    for (int i = 0; i < 5; ++i) {
        evidence().tickPermissionProbe(capture());
        now += 2s;
        evidence().tickPermissionProbe(capture());
    }
    EXPECT_EQ(tools.tonesStarted, 3);

    evidence().endCapture(capture());
    // The new capture has its own allowance: a tone is tried again although three were used
    // before, and this time it fails to start.
    evidence().beginCapture();
    tools.toneStarts = false;
    evidence().tickPermissionProbe(capture());
    EXPECT_FALSE(evidence().probeTonePlaying());
    EXPECT_EQ(log.count("Permission: could not play the probe tone, staying undecided"), 1);
}

// One row per state in which a capture can end. buffers and signal are the totals at that moment,
// set after the tone, if there is one, has started.
struct StopCase {
    const char* why;
    bool tonePlaying;
    double secondsPlayed;
    std::uint32_t buffers;
    std::uint32_t signal;
    PermissionVerdict verdict;
    std::uint32_t denials;
};

class EndOfCapture : public PermissionEvidenceTest, public testing::WithParamInterface<StopCase> {};

TEST_P(EndOfCapture, GivesTheLastEvidenceAndStopsTheTone)
{
    const StopCase& c = GetParam();
    tools.secondsPlayed = c.secondsPlayed;
    evidence().beginCapture();
    if (c.tonePlaying) {
        buffers = 1;
        evidence().tickPermissionProbe(capture());
        ASSERT_TRUE(evidence().probeTonePlaying());
    }
    // The clock has not moved since the tone started: endCapture() judges a playing tone right
    // away, without the 1700 ms a poll waits for.
    buffers = c.buffers;
    signal = c.signal;
    evidence().endCapture(capture());
    EXPECT_EQ(evidence().verdict(), c.verdict) << c.why;
    EXPECT_EQ(evidence().denialCount(), c.denials) << c.why;
    EXPECT_FALSE(evidence().probeTonePlaying()) << c.why;
    EXPECT_EQ(evidence().probeToneCount(), 0u) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfCapture,
    testing::Values(StopCase{"ended with signal", false, 0, 10, 2, PermissionVerdict::granted, 0},
                    StopCase{"silent with a tone that played", true, 0.8, 10, 0, PermissionVerdict::unknown, 1},
                    StopCase{"silent with a tone never rendered", true, 0.1, 10, 0, PermissionVerdict::unknown, 0},
                    StopCase{"silent without a tone", false, 0, 10, 0, PermissionVerdict::unknown, 0}),
    test::caseName<StopCase>);

// buffers stays at 0 here, so unlike the tone this probe does not wait for the tap to deliver.
// Four polls must still start a single measurement.
TEST_F(PermissionEvidenceTest, SilentChosenCaptureStartsExactlyOneSystemMixProbe)
{
    tools.measureResult = PermissionProbeTools::kDenied;
    evidence().beginCapture();
    for (int i = 0; i < 4; ++i) {
        evidence().tickPermissionProbe(capture(true));
    }
    // The measurement runs on its own thread; its denial is certain to be counted only after the
    // join.
    evidence().joinProbeThread();
    EXPECT_EQ(tools.measurements.load(), 1);
    EXPECT_EQ(tools.tonesStarted, 0) << "chosen captures use the system-mix probe, not the tone";
    EXPECT_EQ(evidence().denialCount(), 1u);
    EXPECT_FALSE(evidence().chosenProbeRunning());
}

// result is what the fake measurement returns: 1 grants, 0 denies and 255 leaves the question
// open.
struct ProbeCase {
    const char* why;
    int result;
    PermissionVerdict verdict;
    const char* logged;
};

class SystemMixProbe : public PermissionEvidenceTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(SystemMixProbe, RecordsItsObservation)
{
    const ProbeCase& c = GetParam();
    test::LogLineCapture log;
    tools.measureResult = c.result;
    // With one denial already counted, a denying probe makes the second and reaches the threshold
    // of 2. An undecided probe leaves the count at 1, and a granting one wins despite it.
    evidence().observeDenial("earlier", {});
    evidence().beginCapture();
    evidence().tickPermissionProbe(capture(true));
    // A probe that ran to its end before the capture stopped: its observation is in.
    evidence().joinProbeThread();
    evidence().endCapture(capture(true));
    EXPECT_FALSE(evidence().chosenProbeRunning());
    EXPECT_EQ(evidence().verdict(), c.verdict) << c.why;
    EXPECT_EQ(log.count(c.logged), 1) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemMixProbe,
                         testing::Values(ProbeCase{"granted", 1, PermissionVerdict::granted,
                                                   "Permission: GRANTED (system_mix_probe)"},
                                         ProbeCase{"denied", 0, PermissionVerdict::denied,
                                                   "Permission: DENIED (system_mix_probe) after 2"},
                                         ProbeCase{"undecided", 255, PermissionVerdict::unknown,
                                                   "Permission: undecided (system_mix_probe)"}),
                         test::caseName<ProbeCase>);

// Waiting out the measurement (over a second) at the end of a capture held up the StopCapture
// reply past the clients' time-out and every other client with it.
TEST_F(PermissionEvidenceTest, TheEndOfACaptureAsksItsProbeToEndWithoutWaitingForIt)
{
    test::LogLineCapture log;
    // Keeps the fake measurement going until release(), so the capture is sure to end in the
    // middle of it.
    tools.holdMeasurement = true;
    evidence().beginCapture();
    evidence().tickPermissionProbe(capture(true));
    // Without this wait the capture could end before the probe thread has begun to measure, and
    // there would be nothing to cut short.
    ASSERT_TRUE(test::eventually([&] { return tools.measuring.load(); }));

    evidence().endCapture(capture(true));
    EXPECT_TRUE(tools.measuring.load()) << "endCapture returned while the probe still measures";
    EXPECT_TRUE(test::eventually([&] { return tools.stoppedEarly.load(); })) << "the probe was asked to end";

    // The order matters: joinProbeThread() waits for the thread, which cannot end while its
    // measurement is held.
    tools.release();
    evidence().joinProbeThread();
    EXPECT_FALSE(evidence().chosenProbeRunning());
    EXPECT_EQ(evidence().verdict(), PermissionVerdict::unknown);
    EXPECT_EQ(log.count("Permission: undecided (system_mix_probe)"), 0) << "a probe cut short observed nothing";
    EXPECT_EQ(log.count("Permission: the system-mix probe ended with its capture, undecided"), 1);
}

// The granted verdict outlasts beginCapture(), so there is nothing left to measure for this
// capture.
TEST_F(PermissionEvidenceTest, NoSystemMixProbeOnceGranted)
{
    evidence().publishGranted("heard_probe_tone", {});
    evidence().beginCapture();
    evidence().tickPermissionProbe(capture(true));
    evidence().endCapture(capture(true));
    EXPECT_EQ(tools.measurements.load(), 0);
}

TEST_F(PermissionEvidenceTest, ProbeAndToneNeverOverlapAcrossCaptures)
{
    // An undecided result keeps the verdict open, so the second capture still has a reason to play
    // its tone. The probe is not joined in between and may still be running when that capture
    // begins.
    tools.measureResult = 255;
    evidence().beginCapture();
    evidence().tickPermissionProbe(capture(true));
    evidence().endCapture(capture(true));
    evidence().beginCapture();
    buffers = 2;
    evidence().tickPermissionProbe(capture());
    EXPECT_EQ(tools.tonesStarted, 1);
    EXPECT_FALSE(tools.overlapped.load());
}

} // namespace
} // namespace quavermint
