// The processor's audio callback streaming a live ring allocates nothing: every allocation and
// free made on the calling thread inside processBlock is counted by a replaced allocator (not
// available under a sanitizer, which brings its own). Both builds, host blocks of several sizes
// and rates, a stereo and a mono capture.
#include "InMemoryRing.h"
#include "app/vst/QuavermintCapturePlugin.h"
#include "host/AllocationCounter.h"
#include "support/TempDir.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace {

using quavermint::test::InMemoryRing;
using quavermint::test::SineWriter;

// Runs one row of build, host rate, block size and ring channel count through 400 processBlock
// calls, topping up an in-memory 48 kHz ring after each one. The fixture supplies a temporary home
// and an initialised JUCE. Counting is switched on just around the callback, so the test's own
// ring writes are left out. Checks of the frames read and of the output peak then show that the
// zero was measured while audio really played.
struct StreamCase {
    const char* why;
    PluginBuild build;
    double hostRate;
    int block;
    std::uint32_t ringChannels;
};

class ProcessBlockAllocations : public testing::TestWithParam<StreamCase> {
protected:
    quavermint::test::ScopedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_P(ProcessBlockAllocations, StreamingALiveRingAllocatesNothing) {
    if (!vsthost::allocationCountingAvailable()) {
        GTEST_SKIP() << "a sanitizer replaces the allocator itself";
    }
    const StreamCase& c = GetParam();
    QuavermintCapturePlugin::Environment environment;
    environment.appSupportFolder = home.path() / "support";
    environment.setUpProcess = false;
    environment.pause = [](std::chrono::milliseconds) {};
    QuavermintCapturePlugin plugin(c.build, environment);
    plugin.setRateAndBufferSizeDetails(c.hostRate, c.block);
    plugin.prepareToPlay(c.hostRate, c.block);

    PluginCaptureState& state = plugin.captureState();
    state.captureMode.store(CaptureMode::liveToTrack);
    state.outputEnabled.store(true);
    InMemoryRing ring(48000, c.ringChannels);
    ring.handTo(state);
    SineWriter sine(1000.0, 48000.0, c.ringChannels);
    // A head start of 4800 frames, 100 ms at 48 kHz: the loop refills only after a block, so the
    // first callback must find audio already there.
    ring.write(sine.next(4800));

    juce::AudioBuffer<float> buffer(2, c.block);
    juce::MidiBuffer midi;
    double produced = 0.0;
    const std::uint64_t before = vsthost::countedAllocations();
    for (int block = 0; block < 400; ++block) {
        buffer.clear();
        {
            vsthost::CountAllocationsHere audioThread(true);
            plugin.processBlock(buffer, midi);
        }
        // The ring frames this host block stands for: 512 at 44.1 kHz are 512 * 48000 / 44100 =
        // 557.28, so 557 are written and 0.28 is carried over. Without the carry the ring would
        // slowly run dry.
        produced += c.block * 48000.0 / c.hostRate;
        const auto whole = static_cast<std::size_t>(produced);
        ring.write(sine.next(whole));
        produced -= static_cast<double>(whole);
        if (block % 50 == 0) {
            ring.beat();
        }
    }
    EXPECT_EQ(vsthost::countedAllocations() - before, 0u) << c.why;
    // A callback that left early, with no ring for instance, would also allocate nothing; this and
    // the peak rule that out.
    EXPECT_GT(state.readFrames.load(), 0u) << c.why << ": the ring was played";
    EXPECT_GT(state.outputPeak.load(), 0.1f) << c.why;
    plugin.releaseResources();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessBlockAllocations,
    testing::Values(StreamCase{"instrument, 48 kHz, 64", PluginBuild::instrument, 48000.0, 64, 2},
                    StreamCase{"instrument, 48 kHz, 512", PluginBuild::instrument, 48000.0, 512, 2},
                    StreamCase{"instrument, 48 kHz, 2048", PluginBuild::instrument, 48000.0, 2048, 2},
                    StreamCase{"effect, 44.1 kHz, 512", PluginBuild::effect, 44100.0, 512, 2},
                    StreamCase{"instrument, 96 kHz, 256, mono capture", PluginBuild::instrument, 96000.0, 256, 1}));

} // namespace
