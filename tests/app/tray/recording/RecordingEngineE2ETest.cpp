// A take recorded from the real capture service: the service runs on the simulated sound server, a
// program plays a 1 kHz tone, and the recording engine writes what the service captures.
#include "app/tray/recording/RecordingEngine.h"
#include "app/tray/state/StartAcknowledgement.h"

#include "app/daemon/SimCaptureService.h"
#include "support/LogLineCapture.h"
#include "support/SimWorldBuilder.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

// The engine needs an updater to notify; the test reads AppState directly, so the callback has
// nothing to do.
class NoUpdates final : public juce::AsyncUpdater {
public:
    void handleAsyncUpdate() override {}
};

// Reads little-endian, as WAV stores its numbers: the bytes 80 BB give 0xBB80 = 48000. There is no
// bounds check, so the caller makes sure that at + 1 is inside the buffer.
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(u16(b, at) | u16(b, at + 2) << 16);
}

// The engine takes its ring slot before the capture starts, so the take covers the capture from
// its beginning. The capture runs at 44.1 kHz and the take asks for 48 kHz, which forces the
// resampler into the path.
TEST(RecordingEngineE2E, TakeFromTheRealServiceHoldsTheToneAtTheRequestedFormat)
{
    test::SimCaptureService service({{"clock", "realtime"},
                                     {"devices", {test::scenario::output("sim.speakers", 44100.0)}},
                                     {"processes", {test::scenario::player(501, "com.spotify.client", 1000.0)}}});
    ASSERT_TRUE(service.start());
    test::ScopedEnv home("HOME", service.home.c_str());
    juce::ScopedJuceInitialiser_GUI juce;
    test::LogLineCapture log;
    auto world = test::SimWorldBuilder().output("Speakers", "sim.speakers").build(); // for the census only
    AppState state;
    NoUpdates updates;
    RecordingEngineOptions options;
    options.ring = service.ringName;
    RecordingEngine engine(state, updates, *world, options);
    const std::filesystem::path file = service.home / "take.wav";

    ASSERT_TRUE(engine.startRecording(juce::File(juce::String(file.string())), 48000, 2, 16));
    SharedRingMapping ring = service.ring();
    ASSERT_TRUE(ring);
    // Bit 0 is masked out because it does not belong to the engine's slot; any higher bit means
    // that a reader has attached.
    ASSERT_TRUE(test::eventually([&] { return (loadSlotMask(*ring) & ~1u) != 0; }, 5s)) << "the engine's slot";

    auto client = service.client();
    ipc::StartCaptureReplyPayload started{};
    ASSERT_TRUE(client->startCapture(44100, 2, 512, started));
    ASSERT_EQ(started.status, 0u);
    publishStartAcknowledgement(state, started.actualRate); // as the service link does
    ASSERT_TRUE(test::eventually([&] {
        const juce::ScopedLock hold(state.lock);
        // 44 header bytes plus 48000 frames x 4 bytes x 2 seconds = 384044 bytes.
        return state.fileSizeBytes >= 44 + 48000u * 4 * 2; // two seconds at 48 kHz, 16-bit stereo
    }, 20s));
    ipc::StopCaptureReplyPayload stopped{};
    // The capture ends before the take does, so the drain can finish at the end position the
    // service published; the "via daemon" log line below depends on this order.
    ASSERT_TRUE(client->stopCapture(stopped));
    engine.stopRecording();

    EXPECT_TRUE(log.contains("RecordingEngine: resampling 44100\u219248000 Hz"));
    EXPECT_TRUE(log.contains("RecordingEngine: drain complete via daemon"));
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // A RIFF size leaves out the first 8 bytes, the tag and the size field itself.
    EXPECT_EQ(u32(bytes, 4), bytes.size() - 8) << "the header was patched with the final size";
    EXPECT_EQ(u16(bytes, 20), 1u) << "PCM";
    EXPECT_EQ(u16(bytes, 22), 2u);
    EXPECT_EQ(u32(bytes, 24), 48000u);
    EXPECT_EQ(u16(bytes, 34), 16u);
    EXPECT_EQ(u32(bytes, 40), bytes.size() - 44);

    std::vector<float> samples;
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
        // The cast to a signed type brings back negative samples: 0xFFFF becomes -1, not 65535.
        samples.push_back(static_cast<std::int16_t>(u16(bytes, at)) / 32767.0f);
    }
    const std::size_t onset = test::toneOnsetFrame(samples, 2, 48000.0, 1000.0, 0.05);
    ASSERT_LT(onset, samples.size() / 2) << "the tone arrived";
    // Starts 4800 frames, a tenth of a second, after the onset, so that the tone's beginning does
    // not disturb the measurements. The factor 2 turns frames into interleaved stereo samples.
    const std::vector<float> tone(samples.begin() + static_cast<std::ptrdiff_t>((onset + 4800) * 2), samples.end());
    ASSERT_GT(tone.size(), 48000u) << "at least half a second of tone after its onset";
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        const std::vector<float> one = test::channelOf(tone, 2, channel);
        // Samples stored at 48 kHz without conversion would read as 1000 x 48000 / 44100, about
        // 1088 Hz, far outside the 5 Hz allowed.
        EXPECT_NEAR(test::zeroCrossingFrequency(one, 48000.0), 1000.0, 5.0);
        EXPECT_NEAR(test::toneAmplitude(one, 48000.0, 1000.0), 0.25, 0.05);
    }
    const juce::ScopedLock hold(state.lock);
    EXPECT_EQ(state.lastRecordingFile.getFullPathName().toStdString(), file.string());
    EXPECT_FALSE(state.lastTakeSilent);
}

} // namespace
} // namespace quavermint
