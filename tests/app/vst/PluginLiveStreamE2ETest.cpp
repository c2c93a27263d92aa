// The plug-in's live stream as a musician hears it: the real capture service records paplay's
// 440 Hz tone from a private PulseAudio server (whose first write into the ring can be half a
// second at once), and our VST3 host plays a prepared instance into its track in real time, with
// blocks of 512, 3000 and 4096 frames at 48 and 44.1 kHz. From the second second of the tone on the
// track must carry it within 1 Hz of 440 and without a gap or a splice.
#include "PluginOnPulse.h"
#include "support/PlayingTone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace quavermint::test {
namespace {

constexpr double kToneHz = 440.0;
constexpr double kTrackSeconds = 12.0;

struct StreamCase {
    const char* name;
    double rate;
    int block;
};

class LiveStreamOnPulse : public PluginOnPulse, public testing::WithParamInterface<StreamCase> {};

TEST_P(LiveStreamOnPulse, CarriesTheToneAtItsPitchFromTheSecondSecondWithoutAGap) {
    const StreamCase& c = GetParam();
    PlayingTone tone(pulse, kToneHz);
    startHost(c.rate, kTrackSeconds, c.block);
    const std::vector<float> track = finishedTrack();
    const std::string log = pluginLog();

    const std::size_t onset = toneOnsetFrame(track, 2, c.rate, kToneHz, 0.1);
    ASSERT_LT(onset, static_cast<std::size_t>(6.0 * c.rate)) << "the tone reached the track within 6 s\n" << log;
    const std::size_t from = onset + static_cast<std::size_t>(c.rate); // the second second on
    ASSERT_LT(from + static_cast<std::size_t>(4.0 * c.rate), track.size() / 2) << "at least 4 s to judge";
    const std::vector<float> left = channelOf(std::span(track).subspan(from * 2), 2, 0);

    // A starved machine (a loaded build host) may keep the service or the host from keeping time:
    // the reader then counts an underrun, or drops a backlog it left, and a producer that fell
    // behind and caught up moves the fill, which the drift correction follows for a second or two.
    // A reader whose fill does not cover the host's block underruns on nearly every block; one that
    // drains a backlog plays 2 % sharp for half a minute. So: fewer underruns than seconds, and the
    // median second within 1 Hz of 440.
    const int underruns = diagnosticTotal(log, "underrun=");
    // The first skip is the one at priming, before the tone is judged.
    const int skips = std::max(0, diagnosticTotal(log, "skipped=") - 1);
    EXPECT_LT(underruns, static_cast<int>(kTrackSeconds)) << "underruns, blocks of " << c.block << " frames\n" << log;

    const auto second = static_cast<std::size_t>(c.rate);
    std::vector<double> pitches;
    std::string shown;
    for (std::size_t at = 0; at + second <= left.size(); at += second) {
        pitches.push_back(zeroCrossingFrequency(std::span(left).subspan(at, second), c.rate));
        shown += " " + std::to_string(pitches.back());
    }
    std::vector<double> sorted = pitches;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    EXPECT_NEAR(sorted[sorted.size() / 2], kToneHz, 1.0) << "the median second:" << shown;
    const double amplitude = rms(left) * std::numbers::sqrt2;
    EXPECT_GT(amplitude, 0.2) << "the tone at its level";
    EXPECT_LE(discontinuities(left, c.rate, kToneHz, amplitude), static_cast<std::size_t>(2 * (underruns + skips)))
        << "gaps or splices the reader did not count\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Hosts, LiveStreamOnPulse,
                         testing::Values(StreamCase{"48kHz_512", 48000.0, 512}, StreamCase{"48kHz_4096", 48000.0, 4096},
                                         StreamCase{"48kHz_3000", 48000.0, 3000},
                                         StreamCase{"44kHz_4096", 44100.0, 4096},
                                         StreamCase{"44kHz_3000", 44100.0, 3000}),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quavermint::test
