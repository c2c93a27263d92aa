#include "app/tray/recording/RecordingEngine.h"
#include "app/tray/state/StartAcknowledgement.h"

#include "driver/TestRing.h"
#include "support/Eventually.h"
#include "support/FunnelEventRecorder.h"
#include "support/LogLineCapture.h"
#include "support/SimWorldBuilder.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <thread>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

class NoUpdates final : public juce::AsyncUpdater {
public:
    void handleAsyncUpdate() override {}
};

std::string uniqueRingName()
{
    static std::atomic<int> counter{0};
    return "/qm-rec-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// A WAV file as the take left it.
struct WavFile {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bits = 0;
    std::uint32_t dataBytes = 0;
    std::uint32_t riffSize = 0;
    std::vector<float> samples; // 32-bit takes: the samples; 16-bit: scaled back to float

    static WavFile read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        WavFile wav;
        if (b.size() < 44) {
            return wav;
        }
        const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
        const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
        wav.riffSize = u32(4);
        wav.formatTag = u16(20);
        wav.channels = u16(22);
        wav.sampleRate = u32(24);
        wav.bits = u16(34);
        wav.dataBytes = u32(40);
        const std::size_t bytes = std::min<std::size_t>(wav.dataBytes, b.size() - 44);
        if (wav.bits == 32) {
            wav.samples.resize(bytes / 4);
            if (!wav.samples.empty()) {
                std::memcpy(wav.samples.data(), b.data() + 44, wav.samples.size() * 4);
            }
        } else if (wav.bits == 16) {
            for (std::size_t i = 0; i + 1 < bytes; i += 2) {
                wav.samples.push_back(static_cast<std::int16_t>(u16(44 + i)) / 32767.0f);
            }
        }
        return wav;
    }
};

// A ring the test writes as the service would, an engine recording it, and what it reports.
class RecordingEngineTest : public testing::Test {
protected:
    RecordingEngineTest()
    {
        options.ring = ringName;
        options.clock = [this] { return std::chrono::steady_clock::now() + clockAhead.load(); };
    }

    void makeEngine()
    {
        markSlotsUnstarted();
        engine = std::make_unique<RecordingEngine>(state, updates, *world, options);
    }

    void makeEngine(RecordingEngine::SoundServerSource server)
    {
        markSlotsUnstarted();
        engine = std::make_unique<RecordingEngine>(state, updates, std::move(server), options);
    }

    // The engine's slot is claimed and reads from the present (it has attached and is waiting for
    // the acknowledgement). A slot's mask bit is set a moment before its read position: audio
    // written in between would be skipped, so the wait is for the read position too.
    void waitForTheEnginesSlot()
    {
        ASSERT_TRUE(test::eventually(
            [&] { return (loadSlotMask(ring->ring()) & ~1u) != 0 && engineReadPos() != kUnstartedReadPos; }, 5s));
    }

    // Before a take claims its slot every reader slot's read position shows that it has not
    // started, so that waitForTheEnginesSlot sees the take's slot start.
    static constexpr std::uint64_t kUnstartedReadPos = ~std::uint64_t{0};
    void markSlotsUnstarted()
    {
        for (int slot = 1; ring != nullptr && slot < kRingSlots; ++slot) {
            std::atomic_ref<std::uint64_t>(ring->ring().readPos[slot]).store(kUnstartedReadPos);
        }
    }

    // A capture of 48 kHz stereo runs, and a take of it into `file` has started and been
    // acknowledged at that rate.
    void startAcknowledgedTake(const juce::File& file, int bitDepth = 32)
    {
        ring->startCapture(48000, 2);
        makeEngine();
        ASSERT_TRUE(engine->startRecording(file, 48000, 2, bitDepth));
        waitForTheEnginesSlot();
        publishStartAcknowledgement(state, 48000);
    }

    // Writes `frames` frames of `channels` whose sample for frame f, channel c is `value(f, c)`, in
    // blocks, each once the engine has read the one before (the ring never overruns).
    template <class Value>
    void play(std::size_t frames, std::uint32_t channels, Value value, std::size_t& frame)
    {
        constexpr std::size_t kBlock = 2048;
        for (std::size_t start = 0; start < frames; start += kBlock) {
            const std::size_t count = std::min(kBlock, frames - start);
            std::vector<float> block(count * channels);
            for (std::size_t f = 0; f < count; ++f, ++frame) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    block[f * channels + c] = value(frame, c);
                }
            }
            ring->write(block);
            ASSERT_TRUE(test::eventually([&] { return engineReadPos() >= ring->writePos(); }, 5s));
        }
    }

    std::uint64_t engineReadPos()
    {
        const std::uint32_t mask = loadSlotMask(ring->ring());
        for (int slot = 1; slot < kRingSlots; ++slot) {
            if (mask & (1u << slot)) {
                return loadReadPos(ring->ring(), slot);
            }
        }
        return 0;
    }

    // The service ended the capture and published where.
    void endCapture() { storeFinalWritePos(ring->ring()); }

    juce::File takeFile(const char* name = "take.wav") const
    {
        return juce::File(juce::String((home.path() / name).string()));
    }

    test::ScopedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    test::LogLineCapture log;
    test::FunnelEventRecorder funnel;
    std::unique_ptr<hal::sim::SimWorld> world = test::SimWorldBuilder().output("Speakers", "sim.speakers").build();
    std::string ringName = uniqueRingName();
    std::unique_ptr<test::TestRing> ring = std::make_unique<test::TestRing>(ringName);
    AppState state;
    NoUpdates updates;
    RecordingEngineOptions options;
    std::atomic<std::chrono::steady_clock::duration> clockAhead{}; // moves the take's clock on
    std::unique_ptr<RecordingEngine> engine;
};

TEST_F(RecordingEngineTest, WithoutARingTheTakeFailsAfterTheWait)
{
    ring.reset();
    makeEngine();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine->startRecording(takeFile(), 48000, 2, 32));
    ASSERT_TRUE(test::eventually([&] { return !engine->isActive(); }, 5s));

    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    const std::string line = log.find("RecordingEngine: Failed to open shared memory for recording after");
    EXPECT_NE(line.find("(errno=2 No such file or directory)"), std::string::npos) << line;
    EXPECT_FALSE(takeFile().exists());
    const juce::ScopedLock hold(state.lock);
    EXPECT_FALSE(state.recording);
    EXPECT_EQ(state.lastRecordingFile, juce::File());
}

TEST_F(RecordingEngineTest, AMissedAcknowledgementFallsBackToTheRingsRate)
{
    ring->startCapture(44100, 2);
    makeEngine();
    ASSERT_TRUE(engine->startRecording(takeFile(), 44100, 2, 32));
    waitForTheEnginesSlot();
    ASSERT_TRUE(test::eventually(
        [&] { return log.contains("no StartCapture ack within 500 ms \u2014 falling back to ring/requested rate (44100 Hz)"); },
        5s));
    EXPECT_FALSE(log.contains("resampling"));
    engine->stopRecording();
    EXPECT_EQ(WavFile::read(takeFile().getFullPathName().toStdString()).sampleRate, 44100u);
}

// The capture runs at 44.1 kHz (the acknowledged rate), the take asks for 48 kHz: the file holds the
// 1 kHz tone at 48 kHz without a gap, to the sample the service ended with.
TEST_F(RecordingEngineTest, ResamplesTheCaptureToTheTakesRateWithoutGaps)
{
    ring->startCapture(44100, 2);
    makeEngine();
    ASSERT_TRUE(engine->startRecording(takeFile(), 48000, 2, 32));
    waitForTheEnginesSlot();
    publishStartAcknowledgement(state, 44100);
    ASSERT_TRUE(test::eventually([&] { return log.contains("RecordingEngine: resampling 44100\u219248000 Hz"); }, 5s));

    std::size_t frame = 0;
    play(44100, 2, [](std::size_t f, std::uint32_t) {
        return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(f) / 44100.0));
    }, frame);
    endCapture();
    engine->stopRecording();

    EXPECT_TRUE(log.contains("RecordingEngine: drain complete via daemon"));
    const WavFile wav = WavFile::read(takeFile().getFullPathName().toStdString());
    EXPECT_EQ(wav.sampleRate, 48000u);
    EXPECT_EQ(wav.formatTag, 3u);
    const double frames = static_cast<double>(wav.samples.size()) / 2.0;
    EXPECT_NEAR(frames, 48000.0, 1.0) << "the whole second, the converter's last milliseconds included";
    const auto settled = test::lastFrames(wav.samples, 2, static_cast<std::size_t>(frames) - 4800);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        const std::vector<float> samples = test::channelOf(settled, 2, channel);
        EXPECT_NEAR(test::zeroCrossingFrequency(samples, 48000.0), 1000.0, 2.0);
        EXPECT_LT(test::worstStep(samples, 48000.0, 1000.0, 0.5), 1.05);
    }
    // The take's end is the tone's end, not silence the converter kept back.
    const auto lastTenMs = test::lastFrames(wav.samples, 2, 480);
    EXPECT_GT(test::toneAmplitude(test::channelOf(lastTenMs, 2, 0), 48000.0, 1000.0), 0.3);
}

// The take's acknowledgement may come before the recording thread gets to look for it (the
// application asks for the capture right after starting the take): it is never missed.
TEST_F(RecordingEngineTest, AnAcknowledgementRightAfterTheStartIsNeverMissed)
{
    ring->startCapture(48000, 2);
    makeEngine();
    ASSERT_TRUE(engine->startRecording(takeFile(), 48000, 2, 32));
    publishStartAcknowledgement(state, 44100); // before the thread has even attached the ring
    ASSERT_TRUE(test::eventually([&] { return log.contains("RecordingEngine: resampling 44100\u219248000 Hz"); }, 5s));
    EXPECT_FALSE(log.contains("no StartCapture ack"));
    engine->stopRecording();
}

struct ChannelCase {
    const char* why;
    std::uint32_t ringChannels; // as the ring's header says (0: not published)
    std::uint32_t writtenChannels;
    std::uint32_t takeChannels;
    std::vector<float> expectedFrame;
};

class RecordingEngineChannels : public RecordingEngineTest, public testing::WithParamInterface<ChannelCase> {};

// The ring's channel c carries the constant 0.1 x (c + 1); the file shows what became of it.
TEST_P(RecordingEngineChannels, ConvertsTheRingsChannelsToTheTakes)
{
    const ChannelCase& c = GetParam();
    ring->startCapture(48000, c.ringChannels);
    makeEngine();
    ASSERT_TRUE(engine->startRecording(takeFile(), 48000, c.takeChannels, 32));
    waitForTheEnginesSlot();
    publishStartAcknowledgement(state, 48000);
    std::size_t frame = 0;
    play(4800, c.writtenChannels, [](std::size_t, std::uint32_t channel) { return 0.1f * (channel + 1); }, frame);
    endCapture();
    engine->stopRecording();

    const WavFile wav = WavFile::read(takeFile().getFullPathName().toStdString());
    EXPECT_EQ(wav.channels, c.takeChannels);
    ASSERT_EQ(wav.samples.size(), 4800u * c.takeChannels) << c.why << ": only whole frames, every one";
    for (std::size_t f : {0u, 2399u, 4799u}) {
        for (std::uint32_t channel = 0; channel < c.takeChannels; ++channel) {
            EXPECT_FLOAT_EQ(wav.samples[f * c.takeChannels + channel], c.expectedFrame[channel])
                << c.why << ", frame " << f << " channel " << channel;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, RecordingEngineChannels, testing::Values(
    ChannelCase{"mono ring into a stereo take", 1, 1, 2, {0.1f, 0.1f}},
    ChannelCase{"stereo ring into a mono take", 2, 2, 1, {0.15f}},
    ChannelCase{"six channels mixed down to stereo", 6, 6, 2, {0.3f, 0.4f}},
    ChannelCase{"a header without channels reads as stereo", 0, 2, 2, {0.1f, 0.2f}}));

TEST_F(RecordingEngineTest, StopWhileTheCaptureGoesOnDrainsToThePositionAtStop)
{
    startAcknowledgedTake(takeFile(), 16);
    std::size_t frame = 0;
    play(9600, 2, [](std::size_t, std::uint32_t) { return 0.25f; }, frame);
    engine->stopRecording();

    EXPECT_TRUE(log.contains("RecordingEngine: drain complete via local (readPos=76800, finalPos=0, localPos=76800"));
    const WavFile wav = WavFile::read(takeFile().getFullPathName().toStdString());
    EXPECT_EQ(wav.bits, 16u);
    EXPECT_EQ(wav.dataBytes, 9600u * 4);
    EXPECT_EQ(wav.riffSize, wav.dataBytes + 36);
    const juce::ScopedLock hold(state.lock);
    EXPECT_EQ(state.lastRecordingFile, takeFile());
    EXPECT_FALSE(state.recording);
    EXPECT_NEAR(state.lastTakePeakDb, 20.0 * std::log10(0.25), 0.01);
}

TEST_F(RecordingEngineTest, StopBeforeAnythingWasWrittenClosesAtOnce)
{
    startAcknowledgedTake(takeFile());
    engine->stopRecording();

    EXPECT_TRUE(log.contains("RecordingEngine: drain complete via local (readPos=0, finalPos=0, localPos=0"));
    const WavFile wav = WavFile::read(takeFile().getFullPathName().toStdString());
    EXPECT_EQ(wav.dataBytes, 0u);
    EXPECT_EQ(wav.riffSize, 36u);
}

// The service went away with its ring (its name is gone, so Stop cannot learn where the capture
// stood) and published no end: the drain gives up after its time-out, and the take is still closed.
TEST_F(RecordingEngineTest, WithoutAnyEndInSightTheDrainTimesOut)
{
    options.drainTimeoutMs = 50;
    startAcknowledgedTake(takeFile());
    std::size_t frame = 0;
    play(480, 2, [](std::size_t, std::uint32_t) { return 0.5f; }, frame);
    SharedRingMapping::unlink(ringName);
    engine->stopRecording();

    EXPECT_TRUE(log.contains("RecordingEngine: drain safety timeout after 49 ms (readPos=3840, finalPos=0, "
                             "localPos=unknown) \u2014 closing anyway"));
    EXPECT_TRUE(log.contains("RecordingEngine: drain complete via timeout"));
    EXPECT_EQ(WavFile::read(takeFile().getFullPathName().toStdString()).dataBytes, 480u * 8);
}

// Stop, then another client starts a new capture before the drain has ended: the take ends at the
// old capture's end and holds nothing of the new one.
TEST_F(RecordingEngineTest, ANewCaptureDuringTheDrainIsNeverRecordedIntoTheTake)
{
    options.drainTimeoutMs = 20000;
    startAcknowledgedTake(takeFile());
    std::size_t frame = 0;
    play(4800, 2, [](std::size_t, std::uint32_t) { return 0.25f; }, frame);
    SharedRingMapping::unlink(ringName); // Stop cannot learn a position: only the restart can end the drain

    std::thread stopper([&] { engine->stopRecording(); });
    ASSERT_TRUE(test::eventually([&] { return engine->isDraining(); }, 5s));
    const double seenAtDrain = [&] { const juce::ScopedLock hold(state.lock); return state.elapsedSeconds; }();
    ASSERT_TRUE(test::eventually([&] {
        const juce::ScopedLock hold(state.lock);
        return state.elapsedSeconds != seenAtDrain; // a whole pass has run since the drain began
    }, 5s));
    ring->startCapture(48000, 2);
    ring->write(std::vector<float>(9600, 0.75f));
    stopper.join();

    EXPECT_TRUE(log.contains("RecordingEngine: drain complete via restarted"));
    const WavFile wav = WavFile::read(takeFile().getFullPathName().toStdString());
    ASSERT_EQ(wav.samples.size(), 9600u);
    EXPECT_EQ(*std::max_element(wav.samples.begin(), wav.samples.end()), 0.25f);
}

TEST_F(RecordingEngineTest, CancelDeletesTheFileAndReportsNothing)
{
    {
        const juce::ScopedLock hold(state.lock);
        state.lastRecordingFile = juce::File("/srv/earlier.wav");
    }
    startAcknowledgedTake(takeFile());
    std::size_t frame = 0;
    play(4800, 2, [](std::size_t, std::uint32_t) { return 0.5f; }, frame);
    ASSERT_TRUE(takeFile().exists());
    engine->cancelRecording();

    EXPECT_FALSE(engine->isActive());
    EXPECT_FALSE(takeFile().exists());
    EXPECT_TRUE(funnel.events().empty());
    EXPECT_EQ(loadSlotMask(ring->ring()), 1u) << "the slot is free again";
    const juce::ScopedLock hold(state.lock);
    EXPECT_EQ(state.lastRecordingFile, juce::File("/srv/earlier.wav"));
    EXPECT_FALSE(state.recording);
}

TEST_F(RecordingEngineTest, AnUnwritableFileEndsTheTakeWithItsReason)
{
    startAcknowledgedTake(takeFile("missing/take.wav"));
    ASSERT_TRUE(test::eventually([&] { return !engine->isActive(); }, 5s));

    const std::string line = log.find("RecordingEngine: failed to open WAV file:");
    EXPECT_NE(line.find("errno=2 (No such file or directory)"), std::string::npos) << line;
    EXPECT_NE(line.find("parentExists=no"), std::string::npos) << line;
    EXPECT_EQ(loadSlotMask(ring->ring()), 1u) << "the slot is free again";
    const TakeResult result = engine->lastTake();
    EXPECT_EQ(result.ending, TakeResult::Ending::notWritten);
    EXPECT_NE(result.why.find("No such file or directory"), std::string::npos) << result.why;
}

// An earlier take of the same second keeps its file; the new take goes next to it and the
// application learns where.
TEST_F(RecordingEngineTest, ATakenNameGivesTheTakeTheNextOne)
{
    takeFile().replaceWithText("the earlier take");
    startAcknowledgedTake(takeFile());
    std::size_t frame = 0;
    play(4800, 2, [](std::size_t, std::uint32_t) { return 0.25f; }, frame);
    endCapture();
    engine->stopRecording();

    EXPECT_EQ(takeFile().loadFileAsString(), "the earlier take");
    EXPECT_EQ(WavFile::read(takeFile("take-2.wav").getFullPathName().toStdString()).dataBytes, 4800u * 8);
    EXPECT_EQ(engine->lastTake().file, takeFile("take-2.wav"));
    const juce::ScopedLock hold(state.lock);
    EXPECT_EQ(state.lastRecordingFile, takeFile("take-2.wav"));
}

// About once a second (on the take's clock) the header catches up with the audio in the file, so a
// take whose application is killed plays up to then.
TEST_F(RecordingEngineTest, TheHeaderFollowsTheAudioWhileTheTakeRuns)
{
    startAcknowledgedTake(takeFile());
    std::size_t frame = 0;
    play(4800, 2, [](std::size_t, std::uint32_t) { return 0.25f; }, frame);
    clockAhead.store(1s);
    ASSERT_TRUE(test::eventually([&] {
        const WavFile wav = WavFile::read(takeFile().getFullPathName().toStdString());
        return wav.dataBytes == 4800u * 8 && wav.riffSize == wav.dataBytes + 36 && wav.samples.size() == 9600u;
    }, 5s)) << "the header of the running take describes what it holds";
    EXPECT_TRUE(engine->isActive());
    play(2400, 2, [](std::size_t, std::uint32_t) { return 0.5f; }, frame);
    clockAhead.store(2s);
    ASSERT_TRUE(test::eventually([&] {
        return WavFile::read(takeFile().getFullPathName().toStdString()).dataBytes == 7200u * 8;
    }, 5s));
    engine->stopRecording();
}

// The take's disk fills up: the take ends at once, its file keeps the whole frames that reached it
// under a header that says so, and the user is told where the take is and why it ended.
TEST_F(RecordingEngineTest, AFullDiskEndsTheTakeWithAPlayableFileAndTellsTheUser)
{
    test::SmallTmpfs disk(128 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    std::vector<std::string> told;
    std::mutex toldMutex;
    options.tellUser = [&](const std::string& title, const std::string& text) {
        const std::lock_guard hold(toldMutex);
        told.push_back(title + ": " + text);
    };
    const juce::File file(juce::String((disk / "take.wav").string()));
    startAcknowledgedTake(file);
    for (int block = 0; block < 40 && engine->isActive(); ++block) {
        ring->write(std::vector<float>(2 * 2048, 0.25f));
        ASSERT_TRUE(test::eventually([&] { return !engine->isActive() || engineReadPos() >= ring->writePos(); }, 5s));
    }
    ASSERT_TRUE(test::eventually([&] { return !engine->isActive(); }, 5s)) << "the take ended by itself";

    const std::string bytes = [&] {
        std::ifstream in(disk / "take.wav", std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }();
    ASSERT_GT(bytes.size(), 44u + 100000u);
    const WavFile wav = WavFile::read(disk / "take.wav");
    EXPECT_EQ(wav.dataBytes, bytes.size() - 44) << "the header matches the file";
    EXPECT_EQ(wav.dataBytes % 8, 0u) << "whole frames";
    EXPECT_EQ(wav.riffSize, wav.dataBytes + 36);
    EXPECT_EQ(*std::min_element(wav.samples.begin(), wav.samples.end()), 0.25f);
    const TakeResult result = engine->lastTake();
    EXPECT_EQ(result.ending, TakeResult::Ending::cutShort);
    EXPECT_NE(result.why.find("No space left on device"), std::string::npos) << result.why;
    {
        const std::lock_guard hold(toldMutex);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], "Recording stopped: Quavermint could not keep writing the recording (No space left on "
                           "device), so it stopped. Everything recorded up to then is saved in \""
                               + (disk / "take.wav").string() + "\".");
    }
    EXPECT_EQ(loadSlotMask(ring->ring()), 1u) << "the slot is free again";
    const juce::ScopedLock hold(state.lock);
    EXPECT_FALSE(state.recording);
    EXPECT_EQ(state.lastRecordingFile, file);
}

// Without a sound server the take records all the same; only the census has nothing to say.
TEST_F(RecordingEngineTest, WithoutASoundServerTheTakeStillRecords)
{
    ring->startCapture(48000, 2);
    int asked = 0;
    makeEngine([&asked] { ++asked; return std::shared_ptr<const hal::ISoundServer>(); });
    ASSERT_TRUE(engine->startRecording(takeFile(), 48000, 2, 32));
    waitForTheEnginesSlot();
    publishStartAcknowledgement(state, 48000);
    std::size_t frame = 0;
    play(48000, 2, [](std::size_t, std::uint32_t) { return 0.25f; }, frame);
    clockAhead = 3500ms;
    endCapture();
    engine->stopRecording();

    EXPECT_EQ(WavFile::read(takeFile().getFullPathName().toStdString()).dataBytes, 48000u * 8);
    EXPECT_EQ(engine->lastTake().ending, TakeResult::Ending::written);
    EXPECT_EQ(asked, 1) << "asked once per take";
    const auto success = funnel.named("funnel.capture.first_success");
    EXPECT_EQ(success.size(), 1u);
}

// A take of three and a half seconds (on its clock) of digital silence is silent and says why.
TEST_F(RecordingEngineTest, ASilentTakeIsFlaggedAndReported)
{
    startAcknowledgedTake(takeFile());
    std::size_t frame = 0;
    play(48000, 2, [](std::size_t, std::uint32_t) { return 0.0f; }, frame);
    clockAhead = 3500ms;
    endCapture();
    engine->stopRecording();

    {
        const juce::ScopedLock hold(state.lock);
        EXPECT_TRUE(state.lastTakeSilent);
        EXPECT_EQ(state.lastTakePeakDb, -144.0f);
    }
    const auto silentTakes = funnel.named("funnel.capture.silent_take");
    ASSERT_EQ(silentTakes.size(), 1u);
    EXPECT_EQ(silentTakes[0].tag("peak_db"), "-144");
    EXPECT_EQ(silentTakes[0].tag("audio_streams"), "none");
    EXPECT_EQ(silentTakes[0].tag("mode"), "system");
    const auto recordedSilent = funnel.named("funnel.capture.recorded_silent");
    ASSERT_EQ(recordedSilent.size(), 1u);
    EXPECT_EQ(recordedSilent[0].tag("reason"), "digital_silence");
    EXPECT_TRUE(log.contains("RecordingEngine: take is silent (peak -144.0 dBFS over"));
    EXPECT_TRUE(log.contains("Playback census: 0/"));
}

TEST_F(RecordingEngineTest, ASecondTakeWaitsForTheFirstToEnd)
{
    ring->startCapture(48000, 2);
    makeEngine();
    ASSERT_TRUE(engine->startRecording(takeFile("one.wav"), 48000, 2, 32));
    EXPECT_FALSE(engine->startRecording(takeFile("two.wav"), 48000, 2, 32));
    waitForTheEnginesSlot();
    publishStartAcknowledgement(state, 48000);
    engine->stopRecording();
    ASSERT_TRUE(engine->startRecording(takeFile("two.wav"), 48000, 2, 32));
    waitForTheEnginesSlot();
    publishStartAcknowledgement(state, 48000);
    engine->stopRecording();
    EXPECT_TRUE(takeFile("one.wav").exists());
    EXPECT_TRUE(takeFile("two.wav").exists());
}

// The service beats its ring while the take records `frames` frames of 0.25: twice, so that the
// take has seen the heartbeat move.
class RecordingEngineServiceLoss : public RecordingEngineTest {
protected:
    RecordingEngineServiceLoss()
    {
        options.tellUser = [this](const std::string& title, const std::string& text) {
            const std::lock_guard hold(toldMutex);
            told.push_back(title + ": " + text);
        };
    }

    void recordWhileTheServiceBeats(std::size_t frames)
    {
        startAcknowledgedTake(takeFile());
        for (int beats = 0; beats < 2; ++beats) {
            ring->beat();
            play(frames / 2, 2, [](std::size_t, std::uint32_t) { return 0.25f; }, frame);
        }
    }

    std::vector<std::string> toldUser()
    {
        const std::lock_guard hold(toldMutex);
        return told;
    }

    std::size_t frame = 0;
    std::mutex toldMutex; // guards told
    std::vector<std::string> told;
};

// The service was killed and a new one made a new ring under the same name: once the old ring has
// been quiet for a beat and a half, the take ends by itself, whole and with a valid header, and the
// user is told where it is.
TEST_F(RecordingEngineServiceLoss, ARestartedServiceEndsTheTakeWithEverythingRecordedBefore)
{
    recordWhileTheServiceBeats(9600);
    auto restarted = std::make_unique<test::TestRing>(ringName); // replaces the name; the old ring stays mapped
    clockAhead.store(2s);
    ASSERT_TRUE(test::eventually([&] { return !engine->isActive(); }, 10s));

    EXPECT_TRUE(log.contains("RecordingEngine: the capture service is gone"));
    const WavFile wav = WavFile::read(takeFile().getFullPathName().toStdString());
    EXPECT_EQ(wav.dataBytes, 9600u * 8);
    EXPECT_EQ(wav.riffSize, wav.dataBytes + 36);
    ASSERT_EQ(wav.samples.size(), 9600u * 2);
    EXPECT_EQ(*std::min_element(wav.samples.begin(), wav.samples.end()), 0.25f);
    const auto told = toldUser();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Recording stopped: The Quavermint background service stopped while you were recording. "
                       "Everything recorded up to then is saved in \"take.wav\".");
    const juce::ScopedLock hold(state.lock);
    EXPECT_FALSE(state.recording);
    EXPECT_EQ(state.lastRecordingFile, takeFile());
    restarted.reset();
}

// A paused service (stopped for five seconds) keeps its ring: the take waits on it, goes on when
// the service does, and leaves no reader slot behind.
TEST_F(RecordingEngineServiceLoss, APausedServiceKeepsTheTakeOnItsRing)
{
    recordWhileTheServiceBeats(9600);
    clockAhead.store(5s);
    ASSERT_TRUE(test::eventually([&] { return log.contains("the take waits on its ring"); }, 10s));
    ring->beat();
    play(4800, 2, [](std::size_t, std::uint32_t) { return 0.5f; }, frame);
    EXPECT_TRUE(test::eventually([&] { return log.contains("RecordingEngine: the capture service's heartbeat is back"); }, 5s));
    EXPECT_TRUE(engine->isActive());
    engine->stopRecording();

    const WavFile wav = WavFile::read(takeFile().getFullPathName().toStdString());
    ASSERT_EQ(wav.samples.size(), 14400u * 2);
    EXPECT_EQ(wav.samples.back(), 0.5f);
    EXPECT_TRUE(toldUser().empty());
    EXPECT_EQ(loadSlotMask(ring->ring()) & ~1u, 0u) << "the take's slot is free again";
}

} // namespace
} // namespace quavermint
