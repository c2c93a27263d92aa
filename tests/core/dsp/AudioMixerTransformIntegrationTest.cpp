/*
 * Feeds float packets into a mixer that runs its own thread and checks what reaches a collecting
 * sink: sample values, packet times, thrown errors and log lines. Data goes from push() into one
 * queue per input, the mixing thread adds equal amounts from the queues with each input's gain,
 * and the sink keeps the result. Since mixing happens on another thread, a test waits for an
 * expected number of floats before it reads the sink or takes the next step. The later tests cover
 * how that thread ends: by stop(), by destruction, by the end of its inputs or by a failing sink.
 */
#include "core/dsp/AudioMixerTransform.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quavermint {
namespace {

constexpr AudioDescription kFloatStereo48k = AudioDescription::float32(48000, 2);

// Points the packet at the caller's vector without copying it. A temporary vector passed here
// lives only until the whole push() statement ends, so push() must have finished with the bytes by
// the time it returns.
std::shared_ptr<MediaPacketSample> packetOf(const std::vector<float>& samples)
{
    auto p = std::make_shared<MediaPacketSample>();
    p->data = reinterpret_cast<const std::uint8_t*>(samples.data());
    p->size = samples.size() * sizeof(float);
    return p;
}

std::shared_ptr<MediaPacketSample> endOfStream()
{
    // A packet left at its defaults, with no samples attached, is what tells the mixer that an
    // input has ended.
    return std::make_shared<MediaPacketSample>();
}

// The sink counts bytes, so 150 floats means waiting for 600 bytes.
bool waitForFloats(const test::CollectingSink& sink, std::size_t floats)
{
    return sink.waitForTotalBytes(floats * sizeof(float));
}

TEST(AudioMixer, ConstructorClampsGainsAndRefusesNoInputs)
{
    auto sink = std::make_shared<test::CollectingSink>();
    // Two gains for three inputs: 2.5 is cut to 1, -1 is raised to 0, and the input without a gain
    // gets 1.
    AudioMixerTransform mixer(sink, {0, 1, 2}, kFloatStereo48k, {2.5f, -1.0f});
    EXPECT_EQ(mixer.gains(), (std::vector<float>{1.0f, 0.0f, 1.0f}));
    // One second of stereo float is 48000 x 2 x 4 = 384,000 bytes, so a queue holds half a second.
    EXPECT_EQ(mixer.queueCapacity(), 192'000u);
    try {
        AudioMixerTransform none(sink, {}, kFloatStereo48k, {});
        // Reached only when the constructor accepts the empty list. The try block is used in place
        // of EXPECT_THROW so that the message can be compared too.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "AudioMixerTransform: At least one input stream is required.");
    }
    // Six channels fail with a different exception type than an empty input list does.
    EXPECT_THROW(AudioMixerTransform(sink, {0}, AudioDescription::float32(48000, 6), {}), std::runtime_error);
}

TEST(AudioMixer, PacketLargerThanAQueueIsRefused)
{
    auto sink = std::make_shared<test::CollectingSink>();
    AudioMixerTransform mixer(sink, {0, 1}, kFloatStereo48k, {});
    try {
        // 50,000 floats are 200,000 bytes, more than the 192,000 a queue can ever hold. Waiting
        // for room would never end, so push() has to throw on the calling thread, even though the
        // mixer was not started.
        mixer.push(0, packetOf(std::vector<float>(50'000)));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too big buffer received in audio mixer");
    }
}

TEST(AudioMixer, MixesEqualAmountsOnceBothQueuesHoldEnoughAndDrainsEndedInputs)
{
    auto sink = std::make_shared<test::CollectingSink>();
    AudioMixerTransform mixer(sink, {0, 1}, kFloatStereo48k, {1.0f, 0.5f});
    mixer.start();

    mixer.push(0, packetOf(std::vector<float>(100, 0.25f))); // 400 bytes
    mixer.push(1, packetOf(std::vector<float>(100, 0.5f)));
    mixer.push(0, packetOf(std::vector<float>(200, 0.25f))); // input 0 now holds 1200 bytes
    mixer.push(1, packetOf(std::vector<float>(50, 0.5f)));   // input 1 now holds 600 bytes
    // Input 1 holds the least, 600 bytes, so 600 bytes are taken from each queue: 150 floats.
    // Input 0 keeps its other 600 bytes. After the first two pushes both queues held 400 bytes,
    // below the 480 needed, so nothing was mixed then.
    ASSERT_TRUE(waitForFloats(*sink, 150));
    // Input 1 ends with 50 samples more; the rest of input 0 is mixed with what input 1 still has.
    mixer.push(1, packetOf(std::vector<float>(50, 0.5f)));
    // Input 1 has only 200 bytes now. Its end lifts the 480-byte minimum for it, so these 50
    // floats are mixed as well and the total reaches 200.
    mixer.push(1, endOfStream());
    ASSERT_TRUE(waitForFloats(*sink, 200));
    // Input 0 goes on alone, then ends: the mixer stops by itself.
    mixer.push(0, packetOf(std::vector<float>(100, 0.25f)));
    mixer.push(0, endOfStream());
    // Input 0 had 100 floats left and got 100 more, which makes 200 floats alone on top of the 200
    // mixed ones.
    ASSERT_TRUE(waitForFloats(*sink, 400));
    mixer.stop();
    EXPECT_TRUE(mixer.isStopped());

    const auto packets = sink->packets();
    std::int64_t frames = 0;
    for (const auto& p : packets) {
        EXPECT_EQ(p.stream, 0);
        // Times are in 100-ns units and come from the total of frames sent so far, so rounding
        // does not build up from packet to packet. After a first packet of 75 frames the next time
        // is 75 x 10,000,000 / 48000 = 15,625.
        EXPECT_EQ(p.timestamp, frames * 10'000'000 / 48000);
        // A stereo float frame takes 8 bytes.
        frames += static_cast<std::int64_t>(p.bytes.size() / 8);
    }
    ASSERT_GE(packets.size(), 2u);
    EXPECT_GE(packets[0].bytes.size(), 480u) << "no mix before both queues hold 480 bytes";
    const std::vector<float> out = sink->allFloats();
    ASSERT_EQ(out.size(), 400u);
    for (std::size_t i = 0; i < 200; ++i) {
        // Input 0 gives 0.25 x 1.0 and input 1 gives 0.5 x 0.5.
        ASSERT_FLOAT_EQ(out[i], 0.25f + 0.25f) << "both inputs at sample " << i;
    }
    for (std::size_t i = 200; i < 400; ++i) {
        ASSERT_FLOAT_EQ(out[i], 0.25f) << "input 0 alone at sample " << i;
    }
    // Once the mixer has stopped, push() throws and does not drop the packet silently.
    EXPECT_THROW(mixer.push(0, packetOf(std::vector<float>(10, 0.1f))), std::runtime_error);
}

// Gains are the inputs' own: when the middle of three inputs ends, the others keep theirs, and an
// input named twice in the list does not shift the gains of those after it.
struct GainCase {
    const char* why;
    std::vector<int> ids;
    // Matched to ids by position, repeated ids included. With ids {0, 0, 1, 2} the first entry for
    // input 0 counts, so its gain is 1.0, the 0.9 is passed over, and inputs 1 and 2 still get 0.5
    // and 0.25.
    std::vector<float> gains;
};

class AudioMixerGains : public testing::TestWithParam<GainCase> {};

TEST_P(AudioMixerGains, StayWithTheirInputsWhenAnotherEnds)
{
    const GainCase& c = GetParam();
    auto sink = std::make_shared<test::CollectingSink>();
    AudioMixerTransform mixer(sink, c.ids, kFloatStereo48k, c.gains);
    mixer.start();
    // Input 0 plays 0.4, input 1 plays 0.2, input 2 plays 0.8; a block of 960 samples each.
    const std::vector<float> level{0.4f, 0.2f, 0.8f};
    for (int id = 0; id < 3; ++id) {
        mixer.push(id, packetOf(std::vector<float>(960, level[static_cast<std::size_t>(id)])));
    }
    // The first block has to be out before input 1 ends, so that out[0] is known to hold all three
    // inputs.
    ASSERT_TRUE(waitForFloats(*sink, 960));
    // The queue of input 1 is empty at this point, so its end takes it out of the mix at once and
    // the next block needs only inputs 0 and 2.
    mixer.push(1, endOfStream());
    mixer.push(0, packetOf(std::vector<float>(960, level[0])));
    mixer.push(2, packetOf(std::vector<float>(960, level[2])));
    ASSERT_TRUE(waitForFloats(*sink, 1920));
    mixer.stop();

    const std::vector<float> out = sink->allFloats();
    ASSERT_EQ(out.size(), 1920u) << c.why;
    EXPECT_FLOAT_EQ(out[0], 0.4f * 1.0f + 0.2f * 0.5f + 0.8f * 0.25f) << c.why;
    // The sum is 0.4 + 0.2 = 0.6. If the gains moved up when input 1 left, input 2 would be played
    // at 0.5 and the sum would be 0.8.
    EXPECT_FLOAT_EQ(out[1919], 0.4f * 1.0f + 0.8f * 0.25f) << c.why << ": inputs 0 and 2 after input 1 ended";
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioMixerGains,
                         testing::Values(GainCase{"three inputs", {0, 1, 2}, {1.0f, 0.5f, 0.25f}},
                                         GainCase{"input 0 named twice", {0, 0, 1, 2}, {1.0f, 0.9f, 0.5f, 0.25f}}));

// An ended input with data left and another input with an empty queue: the mixing thread must wait
// (holding its lock in a loop would block the other producer for good). Repeated so that the mixing
// thread sees the end of input 0 before input 1 delivers in many of the rounds.
TEST(AudioMixer, EndedInputWithDataDoesNotStarveTheOtherProducer)
{
    for (int round = 0; round < 200; ++round) {
        auto sink = std::make_shared<test::CollectingSink>();
        AudioMixerTransform mixer(sink, {0, 1}, kFloatStereo48k, {});
        mixer.start();
        mixer.push(0, packetOf(std::vector<float>(250, 0.25f)));
        mixer.push(0, endOfStream());
        // Gives the mixing thread a chance to run while input 0 has ended with 1000 bytes queued
        // and input 1 has nothing.
        std::this_thread::yield();
        // Five packets of 50 floats match the 250 floats of input 0, so neither input has a part
        // that is played alone.
        for (int i = 0; i < 5; ++i) {
            mixer.push(1, packetOf(std::vector<float>(50, 0.5f)));
        }
        mixer.push(1, endOfStream());
        ASSERT_TRUE(waitForFloats(*sink, 250));
        mixer.stop();
        for (float v : sink->allFloats()) {
            // With no gains given both inputs play at 1, so 0.25 + 0.5. A value of 0.25 would mean
            // that input 0 was played without waiting for input 1.
            ASSERT_FLOAT_EQ(v, 0.75f);
        }
    }
}

TEST(AudioMixer, StopJoinsEvenWhenInputsHaveNotEnded)
{
    test::LogLineCapture log;
    auto sink = std::make_shared<test::CollectingSink>();
    auto mixer = std::make_unique<AudioMixerTransform>(sink, std::vector<int>{0, 1}, kFloatStereo48k,
                                                       std::vector<float>{});
    mixer->stop(); // before start: nothing
    EXPECT_FALSE(mixer->isStopped());
    mixer->start();
    // Input 1 stays empty, so the mixing thread is left waiting for data and stop() must wake it
    // before it can join.
    mixer->push(0, packetOf(std::vector<float>(1000, 0.1f)));
    EXPECT_NO_THROW(mixer->stop());
    EXPECT_TRUE(mixer->isStopped());
    EXPECT_NO_THROW(mixer->stop());
    // The destructor runs after two explicit stops and must cope with a thread that is already
    // joined.
    mixer.reset();
}

TEST(AudioMixer, StopReleasesAProducerBlockedOnAFullQueue)
{
    auto sink = std::make_shared<test::CollectingSink>();
    AudioMixerTransform mixer(sink, {0, 1}, kFloatStereo48k, {});
    mixer.start();
    const std::vector<float> half(24'000, 0.1f); // 96,000 bytes: two fill the queue
    mixer.push(0, packetOf(half));
    mixer.push(0, packetOf(half));
    // Blocks, because input 1 never delivers; or, when stop() comes first, throws.
    std::thread producer([&] {
        try {
            mixer.push(0, packetOf(half));
        } catch (const std::runtime_error&) {
        }
    });
    mixer.stop();
    // This join is the real check: if stop() did not release the blocked push(), the test would
    // hang here.
    producer.join();
    // Stopping does not flush: the samples of input 0 never had a partner from input 1 and are
    // discarded.
    EXPECT_TRUE(sink->packets().empty());
}

// The threads this process runs now.
std::size_t threadCount()
{
    // On Linux this directory has one entry for each thread of the process.
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

TEST(AudioMixer, DestructionWithoutStopJoinsTheThread)
{
    auto sink = std::make_shared<test::CollectingSink>();
    std::thread([] {}).join(); // ThreadSanitizer starts its own thread with the first one: not ours to count
    const std::size_t before = threadCount();
    {
        AudioMixerTransform mixer(sink, {0}, kFloatStereo48k, {});
        mixer.start();
        // The count is taken right after start(), so the thread must exist by the time start()
        // returns.
        EXPECT_EQ(threadCount(), before + 1) << "the mixing thread";
        mixer.push(0, packetOf(std::vector<float>(960, 0.1f)));
    }
    EXPECT_EQ(threadCount(), before) << "the mixing thread ended with the mixer, not left waiting";
}

TEST(AudioMixer, FailingNextEndsTheThreadWithCode2)
{
    test::LogLineCapture log;
    auto sink = std::make_shared<test::CollectingSink>();
    sink->setThrowOnPush(true);
    AudioMixerTransform mixer(sink, {0}, kFloatStereo48k, {});
    std::mutex m;
    std::condition_variable reported;
    int code = -1;
    mixer.setErrorCallback([&](IMediaFilter* filter, const MediaFilterError& error) {
        // The callback runs on the mixing thread and gets the failing mixer itself as its first
        // argument.
        EXPECT_EQ(filter, &mixer);
        std::lock_guard lock(m);
        code = error.code;
        reported.notify_all();
    });
    mixer.start();
    mixer.push(0, packetOf(std::vector<float>(960, 0.1f)));
    std::unique_lock lock(m);
    // The condition is tested before the first wait, so a callback that came earlier is not
    // missed. The minute only bounds a hang.
    ASSERT_TRUE(reported.wait_for(lock, std::chrono::seconds(60), [&] { return code != -1; }));
    lock.unlock();
    EXPECT_EQ(code, 2);
    // No stop() was called yet: a thread that ends by an error also counts as stopped.
    EXPECT_TRUE(mixer.isStopped());
    EXPECT_EQ(log.count("Exception in AudioMixerTransform thread: sink refuses the packet", spdlog::level::err), 1);
    // The callback uses m, reported and code, which are destroyed before the mixer because they
    // are declared after it. Stopping here ends the thread while they still exist.
    mixer.stop();
}

} // namespace
} // namespace quavermint
