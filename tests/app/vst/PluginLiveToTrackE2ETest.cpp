// The plug-in's whole live road: the real capture service on the simulated sound server (in real
// time) captures a 1 kHz tone that an application plays, and our VST3 host plays a prepared
// instance of the built bundle in Live-to-track mode as a workstation's track would. The track
// must carry the tone at 1 kHz, at its level and without a gap, within a few seconds of the start.
#include "HostedTrack.h"
#include "app/daemon/SimCaptureService.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace quavermint::test {
namespace {

constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.25;
constexpr double kSeconds = 7.0;
constexpr double kDriftHz = 0.02 * kToneHz + 10.0; // the correction's bound and a window's resolution

class LiveToTrack : public testing::TestWithParam<double> {};

TEST_P(LiveToTrack, AHostedInstancePlaysTheCapturedToneContinuously) {
    const double hostRate = GetParam();
    SimCaptureService service({{"clock", "realtime"},
                               {"devices", {scenario::output("sim.speakers", 48000.0)}},
                               {"processes", {scenario::player(987654, "com.example.tone", kToneHz, kToneAmplitude)}}});
    ASSERT_TRUE(service.start());
    // The instance plays the capture into its track from the start.
    std::ofstream(service.appSupport() / ".vst-auto-output").flush();
    std::ofstream(service.appSupport() / ".vst-capture-mode") << "route";

    const std::filesystem::path output = service.root.path() / "track.f32";
    ChildProcess::Options options = service.sandbox.programOptions(QM_VST3_TEST_HOST);
    options.args = {QM_VST3_TEST_HOST, "stream", QM_INSTRUMENT_BUNDLE, "instrument", std::to_string(hostRate),
                    std::to_string(kSeconds), output.string()};
    options.unsetEnv.insert(options.unsetEnv.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
    ChildProcess host(std::move(options));
    const auto status = host.waitExit(std::chrono::minutes(2));
    ASSERT_TRUE(status.has_value()) << "the host did not finish";
    EXPECT_EQ(*status, 0) << "the host's checks failed (its reasons are above)";

    const std::vector<float> track = readFloats(output);
    const int underruns = diagnosticTotal(
        readFile(service.appSupport() / "Logs" / ("quavermint-plugin-" + std::to_string(host.pid()) + ".log")), "underrun=");
    ASSERT_EQ(track.size(), static_cast<std::size_t>(kSeconds * hostRate / 512) * 512 * 2);
    const std::size_t onset = toneOnsetFrame(track, 2, hostRate, kToneHz, 0.1);
    ASSERT_LT(onset, static_cast<std::size_t>(4.0 * hostRate)) << "the tone reached the track within 4 s";
    // From 2 s after the onset to the end: the reader starts with the fill between the pre-fill and
    // a producer's chunk above it, and its drift correction (5 % of the fill's excess, within 2 %)
    // plays slightly fast for a second or two until the fill is back at the target.
    const std::size_t from = onset + static_cast<std::size_t>(2.0 * hostRate);
    ASSERT_LT(from + static_cast<std::size_t>(hostRate), track.size() / 2) << "at least a second of tone";
    const std::vector<float> left = channelOf(std::span(track).subspan(from * 2), 2, 0);
    const std::vector<float> right = channelOf(std::span(track).subspan(from * 2), 2, 1);
    // A starved machine (a loaded build host) may keep the simulated service from writing in time:
    // the reader then counts an underrun and pads with silence. Every flaw in the track must be
    // one of those; on a machine that keeps up there are none.
    const std::size_t gaps = discontinuities(left, hostRate, kToneHz, kToneAmplitude);
    EXPECT_LE(gaps, static_cast<std::size_t>(2 * underruns)) << "gaps or splices the reader did not count";
    // Window by window: the tone at 1 kHz (give or take the drift correction's 2 %, which a host
    // whose blocks come unevenly keeps busy) and at its level on both sides.
    const auto window = static_cast<std::size_t>(0.1 * hostRate);
    int flawed = 0;
    int windows = 0;
    for (std::size_t at = 0; at + window <= left.size(); at += window, ++windows) {
        const std::span<const float> l(left.data() + at, window);
        const std::span<const float> r(right.data() + at, window);
        const bool good = std::abs(zeroCrossingFrequency(l, hostRate) - kToneHz) <= kDriftHz &&
                          std::abs(rms(l) * std::numbers::sqrt2 - kToneAmplitude) < 0.02 &&
                          std::abs(rms(r) * std::numbers::sqrt2 - kToneAmplitude) < 0.02;
        flawed += good ? 0 : 1;
    }
    EXPECT_LE(flawed, 2 * underruns) << "of " << windows << " windows of 100 ms; underruns: " << underruns;
    EXPECT_LT(flawed, windows / 2) << "the tone is there most of the time, whatever the load";
    EXPECT_TRUE(service.running());
}

INSTANTIATE_TEST_SUITE_P(HostRates, LiveToTrack, testing::Values(48000.0, 44100.0),
                         [](const testing::TestParamInfo<double>& rate) {
                             return std::to_string(static_cast<int>(rate.param)) + "Hz";
                         });

} // namespace
} // namespace quavermint::test
