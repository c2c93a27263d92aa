// The capture record thread's passes, run one by one on an in-memory ring with the real take
// recorder: what it reads in each mode, the frames it hands a take at the take's rate, the levels
// and the slots it stamps and frees. And the thread itself against the link's unmapping.
#include "InMemoryRing.h"
#include "app/vst/CaptureRecordThread.h"
#include "app/vst/RingHandover.h"
#include "core/ring/RingAtomics.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

using quavermint::RecorderEngine;
using quavermint::test::InMemoryRing;
using quavermint::test::SineWriter;

// Most tests write samples into an in-memory ring, call runPass on the test's own thread and then
// look at the take, the levels and the ring's slots. PluginCaptureState is where both sides meet:
// it carries the mode, the ring pointer, the slot numbers, the lease flag and the levels.
// startRing has to come before the first pass that should read, and a take has to be started
// before the passes it should record. The last test differs: it starts the real thread and keeps
// replacing the ring beneath it.
constexpr std::uint16_t kStamp = 4242;

class RecordThreadPasses : public testing::Test {
protected:
    RecordThreadPasses() {
        RecorderEngine::Environment environment = RecorderEngine::Environment::standard();
        // Sends the recorder's files to the temporary folder, so takes do not land in the user's
        // own application support folder.
        environment.appSupport = support.path();
        recorder = std::make_unique<RecorderEngine>(environment);
        thread = std::make_unique<CaptureRecordThread>(state, *recorder, [this] { return stamp; });
        // The thread gets the addresses, so a value a test stores in gain or mono later is seen
        // without another call.
        thread->setParameters(&gain, &mono);
    }

    ~RecordThreadPasses() override {
        // The thread refers to the recorder and the state, so it goes first. Left to member order,
        // the ring, declared after it, would be destroyed before it.
        thread.reset();
        // Closes a take that a test left running, as the rate cases do.
        recorder->stopRecording();
    }

    void startRing(std::uint32_t rate, std::uint32_t channels, CaptureMode mode) {
        // On a second call this frees the previous ring while the state still points to it, until
        // handTo stores the new one. No pass may run in between.
        ring = std::make_unique<InMemoryRing>(rate, channels);
        state.captureMode.store(mode);
        liveSlot = ring->handTo(state);
    }

    // Writes `frames` frames and runs one pass.
    int pass(std::size_t frames, std::uint32_t channels, float value = 0.5f) {
        ring->writeConstant(frames, std::vector<float>(channels, value));
        // The result is the time in milliseconds the thread would wait before its next pass; 0
        // means go on at once.
        return thread->runPass();
    }

    // Declared first so that it is destroyed last, after the objects that use JUCE.
    juce::ScopedJuceInitialiser_GUI juce;
    quavermint::test::TempDir support{"qm-record-thread"};
    PluginCaptureState state;
    std::unique_ptr<RecorderEngine> recorder;
    std::unique_ptr<CaptureRecordThread> thread;
    std::unique_ptr<InMemoryRing> ring;
    int liveSlot = -1;
    // The callback given to the thread reads this member, so it is the value expected in the
    // heartbeat of a slot in use.
    std::uint16_t stamp = kStamp;
    std::atomic<float> gain{0.0f};
    std::atomic<float> mono{0.0f};
};

// framesPerPass is what one pass over 1024 ring frames must add to the take, counted at the take's
// rate.
struct RateCase {
    const char* why;
    std::uint32_t ringRate;
    double takeRate;
    std::uint32_t ringChannels;
    int takeChannels;
    std::int64_t framesPerPass;
};

class RecordThreadRates : public RecordThreadPasses, public testing::WithParamInterface<RateCase> {};

TEST_P(RecordThreadRates, HandsTheTakeItsRatesFrameCount) {
    const RateCase& c = GetParam();
    startRing(c.ringRate, c.ringChannels, CaptureMode::record);
    ASSERT_TRUE(recorder->startRecording(c.takeChannels, c.takeRate));
    constexpr int kPasses = 20;
    for (int i = 0; i < kPasses; ++i) {
        EXPECT_EQ(pass(1024, c.ringChannels), 0) << c.why << ": a full read goes on at once";
    }
    // Rounding down happens in each pass: 1024 x 44100 / 48000 is 940.8, so a pass gives 940
    // frames and 20 passes give 18800, not the 18816 of one conversion over the whole length.
    EXPECT_EQ(recorder->framesWrittenInTake(), kPasses * c.framesPerPass) << c.why;
    EXPECT_EQ(recorder->framesDroppedInTake(), 0) << c.why;
    EXPECT_TRUE(state.activeUse.load()) << "a recording take is active use";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordThreadRates,
    testing::Values(RateCase{"48 kHz ring, 48 kHz take: unchanged", 48000, 48000.0, 2, 2, 1024},
                    RateCase{"48 kHz ring, 44.1 kHz take: floor(1024 x 44100 / 48000)", 48000, 44100.0, 2, 2, 940},
                    RateCase{"44.1 kHz ring, 48 kHz take: floor(1024 x 48000 / 44100)", 44100, 48000.0, 2, 2, 1114},
                    RateCase{"48 kHz ring, 96 kHz take", 48000, 96000.0, 2, 2, 2048},
                    RateCase{"a mono ring fills a stereo take", 48000, 48000.0, 1, 2, 1024},
                    RateCase{"six channels into a stereo take", 48000, 48000.0, 6, 2, 1024}));

TEST_F(RecordThreadPasses, AMonoCaptureIsUpmixedIntoAStereoTake) {
    startRing(48000, 1, CaptureMode::record);
    ASSERT_TRUE(recorder->startRecording(2, 48000.0));
    // 48 passes of 1024 frames make 49152, a little over a second at 48 kHz and well past the part
    // read back below.
    for (int i = 0; i < 48; ++i) {
        pass(1024, 1, 0.25f);
    }
    // The take has to be finished before its file is opened for reading.
    recorder->stopRecording();
    ASSERT_EQ(recorder->takes().size(), 1u);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(juce::File(recorder->takeFile(0).string())));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->numChannels, 2u);
    juce::AudioBuffer<float> take(2, 1000);
    // Reads 1000 frames starting at frame 1000 of the file, so sample 500 of the buffer is frame
    // 1500 of the take.
    reader->read(&take, 0, 1000, 1000, true, true);
    EXPECT_NEAR(take.getSample(0, 500), 0.25f, 1e-4f);
    EXPECT_NEAR(take.getSample(1, 500), 0.25f, 1e-4f) << "the right side is not left empty";
}

// left and right are the expected levels, which are magnitudes: the right input of -0.25 shows as
// 0.25.
struct GainCase {
    const char* why;
    float gainDb;
    float monoOn;
    float left;
    float right;
};

class RecordThreadLevels : public RecordThreadPasses, public testing::WithParamInterface<GainCase> {};

TEST_P(RecordThreadLevels, ApplyGainAndMonoBeforeTheMeters) {
    const GainCase& c = GetParam();
    startRing(48000, 2, CaptureMode::record);
    gain.store(c.gainDb);
    mono.store(c.monoOn);
    // The opposite signs matter for the mono case: (0.5 - 0.25) / 2 = 0.125, whereas averaging the
    // magnitudes would give 0.375.
    ring->writeConstant(512, {0.5f, -0.25f});
    thread->runPass();
    EXPECT_NEAR(state.levels[0].load(), c.left, 1e-5f) << c.why << ": peak left";
    EXPECT_NEAR(state.levels[1].load(), c.right, 1e-5f) << c.why << ": peak right";
    // The RMS of a constant signal equals its magnitude, so the expected peak serves here too.
    EXPECT_NEAR(state.levels[2].load(), c.left, 1e-5f) << c.why << ": RMS of a constant";
}

// The factor is 10^(dB / 20): -6 dB gives 0.501187 and +12 dB gives 3.981072. At +12 dB the left
// level is about 1.99, so the meters must not stop at 1.
INSTANTIATE_TEST_SUITE_P(Cases, RecordThreadLevels,
                         testing::Values(GainCase{"0 dB: untouched", 0.0f, 0.0f, 0.5f, 0.25f},
                                         GainCase{"-6 dB: x 10^-0.3", -6.0f, 0.0f, 0.5f * 0.501187f, 0.25f * 0.501187f},
                                         GainCase{"+12 dB", 12.0f, 0.0f, 0.5f * 3.981072f, 0.25f * 3.981072f},
                                         GainCase{"-100 dB mutes", -100.0f, 0.0f, 0.0f, 0.0f},
                                         GainCase{"mono sums", 0.0f, 1.0f, 0.125f, 0.125f},
                                         GainCase{"mono at 0.49 is off", 0.0f, 0.49f, 0.5f, 0.25f}));

// A host may set "gain" to a value that is no number: the take records the capture as at 0 dB.
TEST_F(RecordThreadPasses, ATakeRecordedWithAGainThatIsNoNumberHoldsTheCapture) {
    // Both rounds use the same recorder, so its list of takes grows and the newest one is at
    // size() - 1.
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        gain.store(bad);
        startRing(48000, 2, CaptureMode::record);
        ASSERT_TRUE(recorder->startRecording(2, 48000.0));
        for (int i = 0; i < 8; ++i) {
            pass(1024, 2, 0.25f);
        }
        recorder->stopRecording();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(
            formats.createReaderFor(juce::File(recorder->takeFile(static_cast<int>(recorder->takes().size()) - 1).string())));
        ASSERT_NE(reader, nullptr);
        juce::AudioBuffer<float> take(2, 1000);
        reader->read(&take, 0, 1000, 1000, true, true);
        EXPECT_NEAR(take.getSample(0, 500), 0.25f, 1e-4f) << bad;
        EXPECT_NEAR(take.getSample(1, 999), 0.25f, 1e-4f) << bad;
    }
}

TEST_F(RecordThreadPasses, InRecordModeTheMetersMoveWithTheRecorderIdleAndTheLiveSlotIsRead) {
    startRing(48000, 2, CaptureMode::record);
    // 300 frames are fewer than the 1024 that counted as a full read in the rate cases, so the
    // thread has caught up with the writer and waits.
    EXPECT_EQ(pass(300, 2), CaptureRecordThread::kShortReadWaitMs) << "a short read waits 4 ms";
    EXPECT_GT(state.levels[0].load(), 0.4f);
    // Positions count bytes: two channels of 4-byte floats make 8 bytes a frame, so 300 frames end
    // at 2400.
    EXPECT_EQ(ring->readPosition(liveSlot), 300u * 8u) << "the live slot was read";
    EXPECT_EQ(state.recordSlot.load(), -1) << "no slot of its own in Record mode";
    EXPECT_FALSE(state.activeUse.load());
    thread->runPass(); // nothing new: the meters decay
    // One pass without new samples takes the level from 0.5 to 0.4 rather than straight to zero.
    EXPECT_NEAR(state.levels[0].load(), 0.4f, 1e-5f);
}

TEST_F(RecordThreadPasses, LiveToTrackReadsASlotOfItsOwnAndFreesItWhenTheModeChanges) {
    startRing(48000, 2, CaptureMode::liveToTrack);
    // The slot starts at the writer's present position, so this pass must come before the write;
    // frames written earlier would be skipped and the levels would not move.
    thread->runPass(); // claims its slot at the present: no backlog
    pass(300, 2);
    const int own = state.recordSlot.load();
    ASSERT_GE(own, 1);
    EXPECT_NE(own, liveSlot);
    // Nothing reads the live slot in this test, so any movement would mean the record thread had
    // used up samples meant for the audio thread.
    EXPECT_EQ(ring->readPosition(liveSlot), 0u) << "the audio thread's slot is left alone";
    EXPECT_GT(state.levels[0].load(), 0.4f);
    EXPECT_EQ(ring->buffer().slotHeartbeat[own], kStamp);
    EXPECT_EQ(ring->buffer().slotHeartbeat[liveSlot], kStamp) << "the live slot is kept alive too";

    state.captureMode.store(CaptureMode::record);
    // The slot is given back by the next pass, not by the change of mode itself, so this pass is
    // needed before the checks.
    thread->runPass();
    EXPECT_EQ(state.recordSlot.load(), -1);
    EXPECT_EQ(ring->buffer().slotMask & (1u << own), 0u) << "its bit is cleared";
    EXPECT_EQ(ring->buffer().slotHeartbeat[own], 0u);
}

TEST_F(RecordThreadPasses, WithoutTheLeaseOrARingItIdlesWithZeroLevelsAndFreesItsSlot) {
    startRing(48000, 2, CaptureMode::liveToTrack);
    pass(300, 2);
    const int own = state.recordSlot.load();
    ASSERT_GE(own, 1);
    // The ring is still there, so the slot can be given back in it; the mask check below confirms
    // that.
    state.leaseOwner.store(false);
    EXPECT_EQ(thread->runPass(), CaptureRecordThread::kIdleWaitMs);
    // Exactly zero, unlike the gradual fall when a ring that is still being read has nothing new.
    EXPECT_EQ(state.levels[0].load(), 0.0f);
    EXPECT_EQ(state.recordSlot.load(), -1);
    EXPECT_EQ(ring->buffer().slotMask & (1u << own), 0u);

    state.ring.store(nullptr);
    EXPECT_EQ(thread->runPass(), CaptureRecordThread::kIdleWaitMs);
}

TEST_F(RecordThreadPasses, AWriterBehindTheSlotResetsItAndReadsNothing) {
    startRing(48000, 2, CaptureMode::record);
    pass(1000, 2);
    quavermint::resetSharedAudioBufferForCapture(ring->buffer()); // a new capture started
    quavermint::publishSharedAudioFormat(ring->buffer(), 48000, 2);
    // Puts the slot back at 8000 bytes, where 1000 frames of 8 bytes had left it, while the new
    // capture has written nothing. The pass has to notice that the slot is ahead of the writer and
    // return it to 0 instead of reading old bytes.
    quavermint::ring_detail::atomicField(ring->buffer().readPos[liveSlot]).store(8000);
    EXPECT_EQ(thread->runPass(), CaptureRecordThread::kShortReadWaitMs);
    EXPECT_EQ(ring->readPosition(liveSlot), 0u);
}

// The link unmaps while the thread runs: the mapping (freed right after) is never read late.
// AddressSanitizer and ThreadSanitizer watch this test.
TEST_F(RecordThreadPasses, UnmappingWaitsForARunningPass) {
    state.captureMode.store(CaptureMode::liveToTrack);
    // Starts before any ring has been handed over, so the thread also has to run with none.
    thread->start();
    for (int round = 0; round < 100; ++round) {
        auto mapped = std::make_unique<InMemoryRing>(48000, 2);
        mapped->writeConstant(4000, {0.5f, 0.5f});
        mapped->handTo(state);
        // Even rounds use a slot of the thread's own and odd rounds the live slot, so both ways of
        // reading meet the unmapping.
        state.captureMode.store(round % 2 == 0 ? CaptureMode::liveToTrack : CaptureMode::record);
        std::this_thread::yield();
        // Once withdrawRing returns, no pass may still be using the ring, because it is freed a
        // few lines below.
        ASSERT_EQ(withdrawRing(state), mapped->get());
        // Slot numbers belong to the ring just withdrawn and must not be carried over to the next
        // one.
        state.liveSlot.store(-1);
        state.recordSlot.store(-1);
        mapped.reset();
    }
    thread->stop();
}

} // namespace
