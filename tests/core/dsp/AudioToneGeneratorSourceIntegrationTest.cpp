/*
 * Runs the tone generator on its own thread into a collecting sink and checks packet sizes, sample
 * values, the closing empty packet and error reports. The generator cuts the tone into packets of
 * up to one second and ends with an empty packet, which the tests wait for before they call stop()
 * and read the sink. The phase of the sine is shared by the generators of the process, so a test
 * must not assume that its tone starts at zero. One test holds the generator inside a push so that
 * stop() arrives at a known moment.
 */
#include "core/dsp/AudioToneGeneratorSource.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quavermint {
namespace {

// Collects packets and lets the test wait for the end-of-stream packet. The bound on the wait only
// keeps a broken build from hanging; it judges no speed.
class ToneSink {
public:
    ToneSink()
    {
        // The callback keeps a pointer to this object and runs on the generator's thread, so a
        // ToneSink must outlive the generator's last push. The tests declare it before the
        // generator for that reason.
        sink->setOnPush([this](const test::CollectingSink::Packet& p) {
            if (p.bytes.empty()) {
                std::lock_guard lock(mutex);
                ended = true;
                changed.notify_all();
            }
        });
    }

    bool waitForEnd()
    {
        std::unique_lock lock(mutex);
        // Returns false when the minute runs out. The flag is never cleared, so a wait that begins
        // after the end returns at once.
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return ended; });
    }

    std::shared_ptr<test::CollectingSink> sink = std::make_shared<test::CollectingSink>();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

TEST(ToneGenerator, PushesOneSecondPacketsThenAnEmptyOne)
{
    ToneSink out;
    // Two channels, 1000 Hz, amplitude 0.5, 48000 frames a second, 2.5 seconds. A full second
    // takes 48000 x 2 x 4 = 384,000 bytes, so the tone gives two full packets, one of 192,000
    // bytes and the empty one.
    AudioToneGeneratorSource tone(out.sink, 2, 1000.0f, 0.5f, 48000.0f, 2.5f);
    EXPECT_EQ(tone.format(), AudioDescription::float32(48000, 2));
    tone.start();
    ASSERT_TRUE(out.waitForEnd());
    tone.stop();

    const auto packets = out.sink->packets();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].bytes.size(), 384'000u);
    EXPECT_EQ(packets[1].bytes.size(), 384'000u);
    EXPECT_EQ(packets[2].bytes.size(), 192'000u);
    EXPECT_EQ(packets[3].bytes.size(), 0u);
    EXPECT_FALSE(packets[3].hadData);
    for (const auto& p : packets) {
        EXPECT_EQ(p.stream, 0);
        // The generator leaves the time at 0 in all its packets, also those after the first
        // second.
        EXPECT_EQ(p.timestamp, 0);
    }
    // A sine of amplitude 0.5 on both channels.
    const auto first = packets[0].floats();
    float peak = 0.0f;
    // Samples alternate between the channels, so each step of two compares one frame's left and
    // right values. A period has 48 frames at this pitch, so some samples fall close to the crest
    // and the peak comes out near 0.5.
    for (std::size_t i = 0; i < first.size(); i += 2) {
        ASSERT_EQ(first[i], first[i + 1]);
        peak = std::max(peak, std::fabs(first[i]));
    }
    EXPECT_NEAR(peak, 0.5f, 1e-3f);
}

TEST(ToneGenerator, ZeroLengthPushesOnlyTheEndOfStream)
{
    ToneSink out;
    AudioToneGeneratorSource tone(out.sink, 1, 440.0f, 0.5f, 48000.0f, 0.0f);
    tone.start();
    ASSERT_TRUE(out.waitForEnd());
    tone.stop();
    const auto packets = out.sink->packets();
    // A length of zero gives no sound, but the receiver is still told that the stream is over.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].bytes.empty());
}

TEST(ToneGenerator, StopDuringTheToneEndsItAfterTheCurrentPacketWithEndOfStream)
{
    ToneSink out;
    // Left alone, ten seconds would give ten packets and the empty one, so two packets at the end
    // show that stop() cut the tone short.
    AudioToneGeneratorSource tone(out.sink, 1, 440.0f, 0.5f, 48000.0f, 10.0f);
    std::mutex m;
    std::condition_variable cv;
    bool firstPacket = false;
    bool release = false;
    out.sink->setOnPush([&](const test::CollectingSink::Packet& p) {
        if (p.bytes.empty()) {
            return;
        }
        std::unique_lock lock(m);
        firstPacket = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; }); // hold the generator inside its first push
    });
    tone.start();
    {
        std::unique_lock lock(m);
        // Waits until the generator is inside its first push; a stop() before that could leave no
        // sound packet at all.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return firstPacket; }));
    }
    // stop() joins the generator's thread, which is held in the callback until release is set.
    // Called from this thread it would block the lines that set it.
    std::thread stopper([&] { tone.stop(); });
    // The generator may go on only after it has been told to stop. Released earlier, it could
    // begin a second packet and the count below would vary.
    while (tone.isRunning()) {
        std::this_thread::yield(); // stop() clears it before it joins
    }
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    stopper.join();

    const auto packets = out.sink->packets();
    ASSERT_EQ(packets.size(), 2u);
    // One second of mono float: the packet in progress is delivered whole, not cut at the moment
    // of the stop.
    EXPECT_EQ(packets[0].bytes.size(), 48'000u * 4u);
    EXPECT_TRUE(packets[1].bytes.empty());
}

TEST(ToneGenerator, FailingNextIsLoggedAndReportedWithCode2WithoutEndOfStream)
{
    test::LogLineCapture log;
    auto sink = std::make_shared<test::CollectingSink>();
    sink->setThrowOnPush(true);
    AudioToneGeneratorSource tone(sink, 1, 440.0f, 0.5f, 48000.0f, 1.0f);
    std::mutex m;
    std::condition_variable reported;
    int code = -1;
    tone.setErrorCallback([&](IMediaFilter*, const MediaFilterError& error) {
        std::lock_guard lock(m);
        code = error.code;
        reported.notify_all();
    });
    tone.start();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(reported.wait_for(lock, std::chrono::seconds(60), [&] { return code != -1; }));
    }
    // After this the generator's thread is gone, so code can be read below without the mutex.
    tone.stop();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(log.count("Exception in generateTone: sink refuses the packet", spdlog::level::err), 1);
    // The same failure leaves two error lines, one from the generator and one from the error
    // capture.
    EXPECT_EQ(log.count("Sentry captureException: std::exception: sink refuses the packet", spdlog::level::err), 1);
    EXPECT_TRUE(sink->packets().empty());
}

TEST(ToneGenerator, SecondGeneratorContinuesTheFirstOnesPhase)
{
    constexpr float rate = 48000.0f;
    ToneSink firstOut;
    // A tenth of a second at 48000 Hz is 4800 frames, so the whole tone fits in packet 0.
    AudioToneGeneratorSource first(firstOut.sink, 1, 1000.0f, 0.5f, rate, 0.1f);
    first.start();
    ASSERT_TRUE(firstOut.waitForEnd());
    first.stop();
    const std::vector<float> a = firstOut.sink->packets()[0].floats();
    ASSERT_EQ(a.size(), 4800u);

    ToneSink secondOut;
    AudioToneGeneratorSource second(secondOut.sink, 1, 1000.0f, 0.5f, rate, 0.1f);
    second.start();
    ASSERT_TRUE(secondOut.waitForEnd());
    second.stop();
    const std::vector<float> b = secondOut.sink->packets()[0].floats();

    // The second tone's first sample is the step after the first tone's last one.
    const float step = 1000.0f * 6.2831855f / rate;
    const float lastPhase = std::asin(a.back() / 0.5f);
    // A sine takes each value twice in a period, and asin gives only the phase on the rising side.
    // The last two samples tell which side the tone ended on.
    const float rising = a.back() > a[a.size() - 2] ? 1.0f : -1.0f;
    // On the falling side the phase is pi minus the asin. A last sample of 0.25 gives asin(0.5) =
    // 0.524 when rising and 2.618 when falling.
    const float phase = rising > 0 ? lastPhase : static_cast<float>(M_PI) - lastPhase;
    EXPECT_NEAR(b.front(), 0.5f * std::sin(phase + step), 2e-3f);
    EXPECT_NE(b.front(), 0.0f) << "it does not restart at phase 0";
}

TEST(ToneGenerator, TwoGeneratorsAtOnceShareThePhaseWithoutARace)
{
    ToneSink outA;
    ToneSink outB;
    // Both generators advance the one shared phase while they run side by side. The checks below
    // cover only sizes and the range of the phase; a data race itself would be reported by a run
    // under ThreadSanitizer.
    AudioToneGeneratorSource a(outA.sink, 2, 440.0f, 0.5f, 8000.0f, 3.0f);
    AudioToneGeneratorSource b(outB.sink, 2, 660.0f, 0.5f, 8000.0f, 3.0f);
    a.start();
    b.start();
    ASSERT_TRUE(outA.waitForEnd());
    ASSERT_TRUE(outB.waitForEnd());
    a.stop();
    b.stop();
    // Three seconds of 8000 stereo frames at 8 bytes: neither generator loses or gains frames
    // because of the other.
    EXPECT_EQ(outA.sink->totalBytes(), 3u * 8000u * 8u);
    EXPECT_EQ(outB.sink->totalBytes(), 3u * 8000u * 8u);
    EXPECT_GE(AudioToneGeneratorSource::sharedPhase(), 0.0f);
    // The shared phase is kept within one turn, so it does not grow with the length of the tones
    // and lose precision.
    EXPECT_LE(AudioToneGeneratorSource::sharedPhase(), 6.2831855f);
}

TEST(ToneGenerator, SecondStartWhileRunningDoesNothing)
{
    ToneSink out;
    AudioToneGeneratorSource tone(out.sink, 1, 440.0f, 0.5f, 8000.0f, 0.5f);
    tone.start();
    ASSERT_TRUE(out.waitForEnd());
    tone.start(); // the tone ended by itself but stays running until stop()
    tone.stop();
    // One packet of half a second and the empty one. A second start() that took effect would have
    // added more.
    EXPECT_EQ(out.sink->packets().size(), 2u);
}

} // namespace
} // namespace quavermint
