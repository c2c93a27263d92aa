// The IO side of the pulse backend's aggregate devices, on its own real-time thread, fed the way
// the pa main loop feeds it (slots written from another thread).
#include "platform/hal/pulse/AggregateIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quavermint::hal::pulse {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCycle = 256;
constexpr double kDeviceRate = 48000.0;
constexpr ObjectId kDevice = 77;

bool waitUntilWithin10s(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// Keeps every buffer of every cycle an IO proc was handed.
class Capture {
public:
    IoProc proc()
    {
        return [this](ObjectId device, const IoTimes& times, const BufferList* input) {
            std::lock_guard lock(mutex_);
            devices_.push_back(device);
            times_.push_back(times);
            buffers_.resize(input->buffers.size());
            for (std::size_t i = 0; i < input->buffers.size(); ++i) {
                const AudioBuffer& buffer = input->buffers[i];
                channels_.resize(input->buffers.size());
                channels_[i] = buffer.channels;
                buffers_[i].insert(buffers_[i].end(), buffer.data, buffer.data + buffer.byteSize / sizeof(float));
            }
        };
    }
    std::size_t cycles() const
    {
        std::lock_guard lock(mutex_);
        return times_.size();
    }
    std::vector<float> buffer(std::size_t index) const
    {
        std::lock_guard lock(mutex_);
        return index < buffers_.size() ? buffers_[index] : std::vector<float>{};
    }
    std::vector<std::uint32_t> channels() const
    {
        std::lock_guard lock(mutex_);
        return channels_;
    }
    std::vector<IoTimes> times() const
    {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ObjectId> devices_;
    std::vector<IoTimes> times_;
    std::vector<std::uint32_t> channels_;
    std::vector<std::vector<float>> buffers_;
};

std::vector<float> counting(std::uint32_t frames, std::uint32_t channels, float first)
{
    std::vector<float> values(static_cast<std::size_t>(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            values[i * channels + c] = first + static_cast<float>(i);
        }
    }
    return values;
}

// The frames of one channel that carry anything, in order.
std::vector<float> heard(const std::vector<float>& interleaved, std::uint32_t channels)
{
    std::vector<float> values;
    for (std::size_t i = 0; i < interleaved.size(); i += channels) {
        if (interleaved[i] != 0.0f) {
            values.push_back(interleaved[i]);
        }
    }
    return values;
}

TEST(AggregateIo, HandsEachTapsFramesInItsOwnBufferSampleExact)
{
    AggregateIo io(kDevice, {2, 8}, kDeviceRate, kCycle);
    Capture capture;
    ASSERT_EQ(io.addProc(1, capture.proc()), Status::ok);
    AggregateIo::Slot* slot = io.acquireSlot(1);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(io.startProc(1), Status::ok);
    const auto frames = counting(kCycle * 10, 8, 1.0f);
    slot->write(frames.data(), kCycle * 10); // what came before the start would be stale

    ASSERT_TRUE(waitUntilWithin10s([&] { return heard(capture.buffer(1), 8).size() >= kCycle * 10; }));
    ASSERT_EQ(io.stopProc(1), Status::ok);

    EXPECT_EQ(capture.channels(), (std::vector<std::uint32_t>{2, 8}));
    EXPECT_EQ(heard(capture.buffer(1), 8), heard(frames, 8)) << "every frame once, in order";
    EXPECT_TRUE(heard(capture.buffer(0), 2).empty()) << "a tap without streams is silent";
}

TEST(AggregateIo, SumsTheStreamsOfOneTap)
{
    AggregateIo io(kDevice, {1}, kDeviceRate, kCycle);
    Capture capture;
    ASSERT_EQ(io.addProc(1, capture.proc()), Status::ok);
    AggregateIo::Slot* a = io.acquireSlot(0);
    AggregateIo::Slot* b = io.acquireSlot(0);
    const std::vector<float> ones(kCycle * 4, 1.0f);
    const std::vector<float> twos(kCycle * 4, 2.0f);
    ASSERT_EQ(io.startProc(1), Status::ok);
    a->write(ones.data(), kCycle * 4);
    b->write(twos.data(), kCycle * 4);
    ASSERT_TRUE(waitUntilWithin10s([&] { return !heard(capture.buffer(0), 1).empty(); }));
    io.stopProc(1);

    EXPECT_EQ(heard(capture.buffer(0), 1).front(), 3.0f);
}

TEST(AggregateIo, AStreamThatRunsDryIsPaddedAndFillsItsReserveBeforeItCountsAgain)
{
    AggregateIo io(kDevice, {1}, kDeviceRate, kCycle);
    Capture capture;
    ASSERT_EQ(io.addProc(1, capture.proc()), Status::ok);
    AggregateIo::Slot* slot = io.acquireSlot(0);
    const std::uint32_t reserve = io.bufferedFrames();
    ASSERT_EQ(io.startProc(1), Status::ok);
    slot->write(counting(reserve + 100, 1, 1.0f).data(), reserve + 100);
    ASSERT_TRUE(waitUntilWithin10s([&] { return heard(capture.buffer(0), 1).size() == reserve + 100; }));
    slot->write(counting(reserve - 1, 1, 5000.0f).data(), reserve - 1); // one frame short of the reserve
    const std::size_t before = capture.cycles();
    ASSERT_TRUE(waitUntilWithin10s([&] { return capture.cycles() >= before + 6; }));
    io.stopProc(1);

    EXPECT_EQ(heard(capture.buffer(0), 1), counting(reserve + 100, 1, 1.0f)) << "what came before the gap, whole";
}

TEST(AggregateIo, BeyondTheHighWaterTheOldestFramesGo)
{
    AggregateIo io(kDevice, {1}, kDeviceRate, kCycle);
    Capture capture;
    ASSERT_EQ(io.addProc(1, capture.proc()), Status::ok);
    AggregateIo::Slot* slot = io.acquireSlot(0);
    const std::uint32_t burst = kCycle * (AggregateIo::kHighWaterCycles + 4);
    ASSERT_EQ(io.startProc(1), Status::ok);
    slot->write(counting(burst, 1, 1.0f).data(), burst);
    ASSERT_TRUE(waitUntilWithin10s([&] { return !heard(capture.buffer(0), 1).empty(); }));
    io.stopProc(1);

    const auto first = heard(capture.buffer(0), 1);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), static_cast<float>(burst - io.bufferedFrames() + 1)) << "the newest reserve is kept";
}

TEST(AggregateIo, WhatCameBeforeTheStartIsStaleAndDropped)
{
    AggregateIo io(kDevice, {1}, kDeviceRate, kCycle);
    Capture capture;
    ASSERT_EQ(io.addProc(1, capture.proc()), Status::ok);
    AggregateIo::Slot* slot = io.acquireSlot(0);
    slot->write(counting(kCycle * 4, 1, 1.0f).data(), kCycle * 4);

    ASSERT_EQ(io.startProc(1), Status::ok);
    slot->write(counting(kCycle * 4, 1, 1000.0f).data(), kCycle * 4);
    ASSERT_TRUE(waitUntilWithin10s([&] { return !heard(capture.buffer(0), 1).empty(); }));
    io.stopProc(1);

    EXPECT_EQ(heard(capture.buffer(0), 1).front(), 1000.0f);
}

TEST(AggregateIo, AReleasedSlotStopsCountingAndCanBeTakenAgain)
{
    AggregateIo io(kDevice, {1}, kDeviceRate, kCycle);
    std::vector<AggregateIo::Slot*> slots;
    for (std::size_t i = 0; i < AggregateIo::kMaxStreamsPerTap; ++i) {
        slots.push_back(io.acquireSlot(0));
        ASSERT_NE(slots.back(), nullptr);
    }
    EXPECT_EQ(io.acquireSlot(0), nullptr) << "every slot is taken";
    EXPECT_EQ(io.acquireSlot(1), nullptr) << "there is no second tap";
    Capture capture;
    ASSERT_EQ(io.addProc(1, capture.proc()), Status::ok);
    ASSERT_EQ(io.startProc(1), Status::ok);
    const std::vector<float> ones(kCycle * 8, 1.0f);
    slots[3]->write(ones.data(), kCycle * 8);

    io.releaseSlot(slots[3]); // while the IO thread runs: it frees the slot itself
    const std::size_t released = capture.cycles();

    // The cycle that follows the release frees the slot; the callback after it proves that cycle ran.
    ASSERT_TRUE(waitUntilWithin10s([&] { return capture.cycles() >= released + 2; }));
    EXPECT_NE(io.acquireSlot(0), nullptr);
    io.stopProc(1);
    EXPECT_TRUE(heard(capture.buffer(0), 1).size() <= kCycle * 8);
}

TEST(AggregateIo, CyclesAdvanceSampleTimeByTheirLengthAndHostTimeWithIt)
{
    AggregateIo io(kDevice, {2}, kDeviceRate, kCycle);
    Capture capture;
    ASSERT_EQ(io.addProc(1, capture.proc()), Status::ok);
    ASSERT_EQ(io.startProc(1), Status::ok);
    ASSERT_TRUE(waitUntilWithin10s([&] { return capture.cycles() >= 40; }));
    io.stopProc(1);

    const auto times = capture.times();
    const double cycleNanos = kCycle * 1e9 / kDeviceRate;
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_EQ(times[i].inputSampleTime - times[i - 1].inputSampleTime, kCycle);
        EXPECT_NEAR(static_cast<double>(times[i].inputTime - times[i - 1].inputTime), cycleNanos, cycleNanos * 0.01);
    }
}

TEST(AggregateIo, ProcsStartAndStopOnTheirOwnAndStoppingWaitsForTheRunningCall)
{
    AggregateIo io(kDevice, {2}, kDeviceRate, kCycle);
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    ASSERT_EQ(io.addProc(1,
                         [&](ObjectId, const IoTimes&, const BufferList*) {
                             inside.store(true);
                             std::this_thread::sleep_for(1ms); // a slow proc: stop must wait for it
                             first.fetch_add(1);
                             inside.store(false);
                         }),
              Status::ok);
    ASSERT_EQ(io.addProc(2, [&](ObjectId, const IoTimes&, const BufferList*) { second.fetch_add(1); }), Status::ok);
    EXPECT_EQ(io.startProc(3), Status::badObject);
    ASSERT_EQ(io.startProc(1), Status::ok);
    ASSERT_EQ(io.startProc(2), Status::ok);
    ASSERT_TRUE(waitUntilWithin10s([&] { return first.load() >= 3 && second.load() >= 3; }));

    ASSERT_EQ(io.stopProc(1), Status::ok);
    overlaps += inside.load() ? 1 : 0;
    const int firstCalls = first.load();
    const int secondCalls = second.load();
    ASSERT_TRUE(waitUntilWithin10s([&] { return second.load() >= secondCalls + 5; })) << "the other proc goes on";

    EXPECT_EQ(first.load(), firstCalls);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(io.running());
    EXPECT_TRUE(io.removeProc(2));
    EXPECT_FALSE(io.running());
    EXPECT_FALSE(io.removeProc(2));
}

TEST(AggregateIo, TakesNoMoreProcsThanItHasRoomFor)
{
    AggregateIo io(kDevice, {2}, kDeviceRate, kCycle);
    for (IoProcId id = 1; id <= AggregateIo::kMaxIoProcs; ++id) {
        ASSERT_EQ(io.addProc(id, [](ObjectId, const IoTimes&, const BufferList*) {}), Status::ok);
    }
    EXPECT_EQ(io.addProc(99, [](ObjectId, const IoTimes&, const BufferList*) {}), Status::illegalOperation);
    EXPECT_TRUE(io.removeProc(1));
    EXPECT_EQ(io.addProc(99, [](ObjectId, const IoTimes&, const BufferList*) {}), Status::ok);
}

// --- push mode: one stream drives the cycles --------------------------------------------------------

// Which thread ran each call, beside what Capture keeps.
class ThreadLog {
public:
    IoProc proc(Capture& capture)
    {
        IoProc inner = capture.proc();
        return [this, inner](ObjectId device, const IoTimes& times, const BufferList* input) {
            {
                std::lock_guard lock(mutex_);
                threads_.push_back(std::this_thread::get_id());
                current_.push_back(AggregateIo::current());
            }
            inner(device, times, input);
        };
    }
    std::size_t callsOn(std::thread::id thread) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(threads_.begin(), threads_.end(), thread));
    }
    std::vector<AggregateIo*> current() const
    {
        std::lock_guard lock(mutex_);
        return current_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
    std::vector<AggregateIo*> current_;
};

// Long enough that the watch never takes a stream for paused during a test.
constexpr std::uint32_t kNeverPaused = 1'000'000;

// An aggregate whose streams of one sink push their cycles, with one proc (id 1, not started) that
// keeps every buffer and notes the thread of every call. The proc's records outlive the aggregate.
struct PushedIo {
    explicit PushedIo(std::vector<std::uint32_t> channelsPerTap, std::uint32_t cycle = kCycle,
                      std::uint32_t watch = kNeverPaused)
        : io(kDevice, std::move(channelsPerTap), kDeviceRate, cycle)
    {
        io.setPushWithinOneSink(true, watch);
        if (io.addProc(1, threads.proc(capture)) != Status::ok) {
            throw std::runtime_error("the proc was not added");
        }
    }
    Capture capture;
    ThreadLog threads;
    AggregateIo io;
};

// Delivers `slot`'s stream a counting cycle at a time, from `next` on, until a cycle runs on this
// thread, the one that delivers. `next` ends one past the last sample delivered.
bool deliverUntilTheStreamDrivesTheCycles(PushedIo& pushed, AggregateIo::Slot* slot, float& next)
{
    return waitUntilWithin10s([&] {
        slot->write(counting(kCycle, 1, next).data(), kCycle);
        next += static_cast<float>(kCycle);
        pushed.io.pump(slot);
        return pushed.threads.callsOn(std::this_thread::get_id()) > 0;
    });
}

TEST(AggregateIoPush, ASingleStreamRunsEveryWholeCycleItDeliveredAtOnceOnItsOwnThread)
{
    PushedIo pushed({1});
    Capture& capture = pushed.capture;
    ThreadLog& threads = pushed.threads;
    AggregateIo& io = pushed.io;
    AggregateIo::Slot* slot = io.acquireSlot(0);
    ASSERT_EQ(io.startProc(1), Status::ok);

    slot->write(counting(kCycle * 3 + 10, 1, 1.0f).data(), kCycle * 3 + 10);
    io.pump(slot);
    EXPECT_EQ(capture.cycles(), 3u) << "no reserve: every whole cycle at once, the rest waits";
    slot->write(counting(kCycle - 10, 1, kCycle * 3 + 11.0f).data(), kCycle - 10);
    io.pump(slot);
    io.stopProc(1);

    EXPECT_EQ(capture.cycles(), 4u);
    EXPECT_EQ(threads.callsOn(std::this_thread::get_id()), 4u) << "called by the pumping thread";
    EXPECT_EQ(heard(capture.buffer(0), 1), counting(kCycle * 4, 1, 1.0f)) << "sample exact";
    for (AggregateIo* current : threads.current()) {
        EXPECT_EQ(current, &io) << "inside a pumped call the pumping thread is this aggregate's IO thread";
    }
    const auto times = capture.times();
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_EQ(times[i].inputSampleTime - times[i - 1].inputSampleTime, kCycle);
        EXPECT_GE(times[i].inputTime, times[i - 1].inputTime);
    }
}

TEST(AggregateIoPush, AProcThatStopsItselfInsideAPumpedCallIsNotCalledAgain)
{
    AggregateIo io(kDevice, {2}, kDeviceRate, kCycle);
    io.setPushWithinOneSink(true, kNeverPaused);
    int calls = 0;
    ASSERT_EQ(io.addProc(1,
                         [&](ObjectId, const IoTimes&, const BufferList*) {
                             ++calls;
                             EXPECT_EQ(io.stopProc(1), Status::ok);
                         }),
              Status::ok);
    AggregateIo::Slot* slot = io.acquireSlot(0);
    ASSERT_EQ(io.startProc(1), Status::ok);
    slot->write(std::vector<float>(kCycle * 2 * 4, 0.5f).data(), kCycle * 4);
    io.pump(slot);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(io.running());
}

TEST(AggregateIoPush, ASecondStreamBringsBackTheClockAndLosingItHandsTheCyclesBack)
{
    PushedIo pushed({1});
    Capture& capture = pushed.capture;
    ThreadLog& threads = pushed.threads;
    AggregateIo& io = pushed.io;
    AggregateIo::Slot* a = io.acquireSlot(0);
    ASSERT_EQ(io.startProc(1), Status::ok);

    AggregateIo::Slot* b = io.acquireSlot(0);
    const std::size_t before = capture.cycles();
    ASSERT_TRUE(waitUntilWithin10s([&] { return capture.cycles() >= before + 4; })) << "two streams: the clock cycles";
    EXPECT_EQ(threads.callsOn(std::this_thread::get_id()), 0u);

    io.releaseSlot(b);
    // The stream alone drives the cycles again, as soon as the clock's cycle under way is done.
    float next = 1.0f;
    ASSERT_TRUE(deliverUntilTheStreamDrivesTheCycles(pushed, a, next));
    io.stopProc(1);
}

// --- push mode: the streams of one sink drive the cycles together ------------------------------------

constexpr std::uint32_t kSink = 5;
constexpr std::uint32_t kOtherSink = 6;

// Frame i (0-based) of a stream counting from `first`, mixed with another counting from `other`.
std::vector<float> summed(std::uint32_t frames, float first, float other)
{
    std::vector<float> values(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        values[i] = first + other + 2.0f * static_cast<float>(i);
    }
    return values;
}

TEST(AggregateIoPush, StreamsOfOneSinkRunACycleOnceEveryOneHoldsItAndMixSampleExact)
{
    PushedIo pushed({1});
    Capture& capture = pushed.capture;
    ThreadLog& threads = pushed.threads;
    AggregateIo& io = pushed.io;
    AggregateIo::Slot* a = io.acquireSlot(0, kSink);
    AggregateIo::Slot* b = io.acquireSlot(0, kSink);
    ASSERT_EQ(io.startProc(1), Status::ok);
    EXPECT_FALSE(io.waitsOnClock());

    a->write(counting(kCycle * 3 + 10, 1, 1.0f).data(), kCycle * 3 + 10);
    io.pump(a);
    EXPECT_EQ(capture.cycles(), 0u) << "the other stream of the sink has yet to deliver";
    b->write(counting(kCycle * 2, 1, 1000.0f).data(), kCycle * 2);
    io.pump(b);
    EXPECT_EQ(capture.cycles(), 2u) << "every cycle both hold, at once, with no reserve";
    b->write(counting(kCycle * 2, 1, 1000.0f + kCycle * 2).data(), kCycle * 2);
    io.pump(b);
    io.stopProc(1);

    EXPECT_EQ(capture.cycles(), 3u) << "the rest of the first stream's fourth cycle still waits";
    EXPECT_EQ(threads.callsOn(std::this_thread::get_id()), 3u) << "called by the pumping thread";
    EXPECT_EQ(io.pushedCycles(), 3u);
    EXPECT_EQ(capture.buffer(0), summed(kCycle * 3, 1.0f, 1000.0f)) << "frame by frame, the sum of both";
}

TEST(AggregateIoPush, TapsOfOneSinkGetTheirOwnStreamsInTheSameCycles)
{
    // The system mix and one application on the same output: two taps, one stream each.
    PushedIo pushed({2, 1});
    Capture& capture = pushed.capture;
    AggregateIo& io = pushed.io;
    AggregateIo::Slot* mix = io.acquireSlot(0, kSink);
    AggregateIo::Slot* app = io.acquireSlot(1, kSink);
    ASSERT_EQ(io.startProc(1), Status::ok);

    for (std::uint32_t chunk = 0; chunk < 4; ++chunk) {
        app->write(counting(kCycle, 1, 5000.0f + kCycle * chunk).data(), kCycle);
        io.pump(app);
        mix->write(counting(kCycle, 2, 1.0f + kCycle * chunk).data(), kCycle);
        io.pump(mix);
    }
    io.stopProc(1);

    EXPECT_EQ(io.pushedCycles(), 4u);
    EXPECT_EQ(capture.buffer(0), counting(kCycle * 4, 2, 1.0f));
    EXPECT_EQ(capture.buffer(1), counting(kCycle * 4, 1, 5000.0f)) << "cycle k of each tap is chunk k of its stream";
}

TEST(AggregateIoPush, AStreamThatStartsARenderLaterLinesUpWithTheChunksTheOthersGotAtItsFirstRender)
{
    // The first stream got one render more than the second; at the next render both get their
    // chunk, back to back, in either order.
    constexpr std::int64_t kRender = 10'000'000; // ns between renders
    constexpr std::int64_t kBackToBack = 50'000;
    for (const bool laterFirst : {false, true}) {
        PushedIo pushed({1, 1});
        Capture& capture = pushed.capture;
        AggregateIo& io = pushed.io;
        AggregateIo::Slot* early = io.acquireSlot(0, kSink);
        AggregateIo::Slot* late = io.acquireSlot(1, kSink);
        ASSERT_EQ(io.startProc(1), Status::ok);

        early->write(counting(kCycle, 1, 1.0f).data(), kCycle, kRender);
        io.pump(early);
        const auto earlyChunk = [&](std::int64_t at) {
            early->write(counting(kCycle, 1, 1.0f + kCycle).data(), kCycle, at);
            io.pump(early);
        };
        const auto lateChunk = [&](std::int64_t at) {
            late->write(counting(kCycle, 1, 5000.0f).data(), kCycle, at);
            io.pump(late);
        };
        if (laterFirst) {
            lateChunk(2 * kRender);
            earlyChunk(2 * kRender + kBackToBack);
        } else {
            earlyChunk(2 * kRender);
            lateChunk(2 * kRender + kBackToBack);
        }
        io.stopProc(1);

        const char* order = laterFirst ? "the later stream's chunk first" : "the earlier stream's chunk first";
        EXPECT_EQ(capture.cycles(), 2u) << order;
        EXPECT_EQ(capture.buffer(0), counting(kCycle * 2, 1, 1.0f)) << order;
        std::vector<float> expected(kCycle, 0.0f);
        const auto second = counting(kCycle, 1, 5000.0f);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(capture.buffer(1), expected) << order << ": silence while the other played its earlier render";
    }
}

TEST(AggregateIoPush, AStreamThatDeliversNothingWhileAnotherHoldsALagIsPausedAndRejoinsWithItsFirstData)
{
    PushedIo pushed({1});
    Capture& capture = pushed.capture;
    AggregateIo& io = pushed.io;
    AggregateIo::Slot* playing = io.acquireSlot(0, kSink);
    AggregateIo::Slot* stopped = io.acquireSlot(0, kSink);
    ASSERT_EQ(io.startProc(1), Status::ok);

    // The second player stopped: only the first delivers, a cycle at a time.
    constexpr std::uint32_t kLag = AggregateIo::kPushLagCycles;
    float next = 1.0f;
    const auto deliver = [&] {
        playing->write(counting(kCycle, 1, next).data(), kCycle);
        next += static_cast<float>(kCycle);
        io.pump(playing);
    };
    for (std::uint32_t i = 0; i + 1 < kLag; ++i) {
        deliver();
    }
    EXPECT_EQ(capture.cycles(), 0u) << "short of a lag the stopped stream is waited for";
    deliver();
    EXPECT_EQ(capture.cycles(), kLag) << "a lag's worth: the backlog goes out whole without the stopped stream";
    deliver();
    EXPECT_EQ(capture.cycles(), kLag + 1) << "the playing stream goes on alone, a cycle per chunk";

    // The stopped player plays again: from its first data on it is waited for again.
    stopped->write(counting(kCycle / 2, 1, 100000.0f).data(), kCycle / 2);
    io.pump(stopped);
    deliver();
    EXPECT_EQ(capture.cycles(), kLag + 1) << "the rejoined stream holds half a cycle: the other waits";
    stopped->write(counting(kCycle / 2, 1, 100000.0f + kCycle / 2).data(), kCycle / 2);
    io.pump(stopped);
    EXPECT_EQ(capture.cycles(), kLag + 2);
    stopped->write(counting(kCycle, 1, 100000.0f + kCycle).data(), kCycle);
    io.pump(stopped);
    deliver();
    io.stopProc(1);

    EXPECT_EQ(capture.cycles(), kLag + 3);
    const std::vector<float> got = capture.buffer(0);
    const std::size_t alone = static_cast<std::size_t>(kLag + 1) * kCycle;
    EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(alone)),
              counting(static_cast<std::uint32_t>(alone), 1, 1.0f))
        << "the playing stream alone while the other was paused";
    EXPECT_EQ(std::vector<float>(got.begin() + static_cast<std::ptrdiff_t>(alone), got.end()),
              summed(kCycle * 2, 1.0f + static_cast<float>(alone), 100000.0f))
        << "then both, the rejoined stream from its first frame on";
}

TEST(AggregateIoPush, StreamsOnDifferentSinksOrAnUnnamedSinkRunOnTheClock)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> sinks; // one stream each, all on tap 0
        bool clock;
    };
    const Case cases[] = {
        {"one stream, sink named", {kSink}, false},
        {"one stream, sink unnamed", {AggregateIo::kUnknownSink}, false},
        {"three streams, one sink", {kSink, kSink, kSink}, false},
        {"two sinks", {kSink, kOtherSink}, true},
        {"one sink and an unnamed one", {kSink, AggregateIo::kUnknownSink}, true},
        {"two unnamed", {AggregateIo::kUnknownSink, AggregateIo::kUnknownSink}, true},
    };
    for (const Case& c : cases) {
        AggregateIo io(kDevice, {1}, kDeviceRate, kCycle);
        io.setPushWithinOneSink(true, kNeverPaused);
        for (std::uint32_t sink : c.sinks) {
            ASSERT_NE(io.acquireSlot(0, sink), nullptr) << c.name;
        }
        EXPECT_EQ(io.waitsOnClock(), c.clock) << c.name;
    }
}

TEST(AggregateIoPush, AStreamOnASecondSinkBringsBackTheClockAndLosingItHandsTheCyclesBackToTheOthers)
{
    PushedIo pushed({1});
    Capture& capture = pushed.capture;
    ThreadLog& threads = pushed.threads;
    AggregateIo& io = pushed.io;
    AggregateIo::Slot* a = io.acquireSlot(0, kSink);
    AggregateIo::Slot* b = io.acquireSlot(0, kSink);
    ASSERT_EQ(io.startProc(1), Status::ok);

    AggregateIo::Slot* elsewhere = io.acquireSlot(0, kOtherSink);
    EXPECT_TRUE(io.waitsOnClock());
    const std::size_t before = capture.cycles();
    ASSERT_TRUE(waitUntilWithin10s([&] { return capture.cycles() >= before + 4; })) << "two sinks: the clock cycles";
    EXPECT_EQ(threads.callsOn(std::this_thread::get_id()), 0u);
    EXPECT_EQ(io.pushedCycles(), 0u);

    io.releaseSlot(elsewhere);
    EXPECT_FALSE(io.waitsOnClock());
    // Both streams of the sink drive the cycles again, as soon as the clock's cycle under way is done.
    float next = 1.0f;
    ASSERT_TRUE(waitUntilWithin10s([&] {
        for (AggregateIo::Slot* slot : {a, b}) {
            slot->write(counting(kCycle, 1, next).data(), kCycle);
            io.pump(slot);
        }
        next += static_cast<float>(kCycle);
        return threads.callsOn(std::this_thread::get_id()) > 0;
    }));
    io.stopProc(1);
    EXPECT_GT(io.pushedCycles(), 0u);
}

TEST(AggregateIoPush, WhenEveryStreamOfTheSinkPausesTheClockPadsAndTheFirstToDeliverDrivesAgain)
{
    for (const std::size_t streams : {1u, 2u}) {
        PushedIo pushed({1}, kCycle, 4);
        Capture& capture = pushed.capture;
        AggregateIo& io = pushed.io;
        AggregateIo::Slot* first = io.acquireSlot(0, kSink);
        for (std::size_t i = 1; i < streams; ++i) {
            ASSERT_NE(io.acquireSlot(0, kSink), nullptr);
        }
        ASSERT_EQ(io.startProc(1), Status::ok);

        ASSERT_TRUE(waitUntilWithin10s([&] { return capture.cycles() >= 8; })) << streams << " streams: silence";
        EXPECT_TRUE(heard(capture.buffer(0), 1).empty());
        EXPECT_EQ(io.pushedCycles(), 0u);

        // Only the first stream delivers again, a cycle at a time, until it drives the cycles
        // itself; any other stays paused.
        float next = 1.0f;
        ASSERT_TRUE(deliverUntilTheStreamDrivesTheCycles(pushed, first, next)) << streams << " streams";
        const auto written = static_cast<std::uint32_t>(next - 1.0f);
        io.stopProc(1);

        EXPECT_EQ(heard(capture.buffer(0), 1), counting(written, 1, 1.0f))
            << streams << " streams: in order, nothing left out";
    }
}

// Long cycles for the cases that let real time pass: what they measure stays far from the watch's
// edges on a busy machine.
constexpr std::uint32_t kLongCycle = 1024;
const std::chrono::nanoseconds kLongCycleTime{static_cast<std::int64_t>(kLongCycle * 1e9 / kDeviceRate)};

// The first cycle from `from` on whose buffer starts with sound.
std::size_t firstSoundingCycle(const std::vector<float>& mono, std::size_t from)
{
    std::size_t cycle = from;
    while ((cycle + 1) * kLongCycle <= mono.size() && mono[cycle * kLongCycle] == 0.0f) {
        ++cycle;
    }
    return cycle;
}

TEST(AggregateIoPush, ALateStreamGetsNoSilenceInFrontOfTheBacklogItDeliversAfterwards)
{
    PushedIo pushed({1}, kLongCycle, AggregateIo::kPushWatchCycles); // the watch the backend runs with
    Capture& capture = pushed.capture;
    AggregateIo& io = pushed.io;
    AggregateIo::Slot* slot = io.acquireSlot(0);
    ASSERT_EQ(io.startProc(1), Status::ok);

    // The case itself: a new monitor stream of a sink that rendered ahead gets nothing for a while
    // (here about 0.35 s, a third of the watch), then what the sink rendered meanwhile, at once.
    constexpr std::uint32_t kLateCycles = 16;
    std::this_thread::sleep_for(kLongCycleTime * kLateCycles);
    const std::uint32_t backlog = kLongCycle * kLateCycles + 100;
    slot->write(counting(backlog, 1, 1.0f).data(), backlog);
    io.pump(slot);
    io.stopProc(1);

    EXPECT_EQ(capture.cycles(), kLateCycles) << "every whole cycle of the backlog, and nothing else";
    EXPECT_EQ(capture.buffer(0), counting(kLongCycle * kLateCycles, 1, 1.0f))
        << "the backlog from its first frame on, with no silence in front of it";
}

TEST(AggregateIoPush, APausedStreamGetsSilenceForTheWholePauseAndDrivesAgainWhenItDelivers)
{
    constexpr std::uint32_t kWatch = 16;
    struct Case {
        const char* name;
        bool deliveredBefore;     // two cycles before the pause, or nothing yet (a monitor that starts late)
        std::uint32_t firstChunk; // frames of the first data after the pause; the rest of the cycle follows
    };
    // A first chunk shorter than a cycle pushes nothing yet: the pause must not end there, or the
    // watch finds it again and pads it a second time.
    const Case cases[] = {
        {"a whole cycle after a pause", true, kLongCycle},
        {"half a cycle first after a pause", true, kLongCycle / 2},
        {"half a cycle first from a stream that never delivered", false, kLongCycle / 2},
    };
    for (const Case& c : cases) {
        PushedIo pushed({1}, kLongCycle, kWatch);
        Capture& capture = pushed.capture;
        ThreadLog& threads = pushed.threads;
        AggregateIo& io = pushed.io;
        AggregateIo::Slot* slot = io.acquireSlot(0);
        ASSERT_EQ(io.startProc(1), Status::ok);
        float next = 1.0f;
        const auto deliver = [&](std::uint32_t frames) {
            slot->write(counting(frames, 1, next).data(), frames);
            next += static_cast<float>(frames);
            io.pump(slot);
        };
        const std::size_t before = c.deliveredBefore ? 2 : 0; // cycles before the pause
        if (c.deliveredBefore) {
            deliver(kLongCycle * 2);
            ASSERT_EQ(capture.cycles(), 2u) << c.name;
        }

        // The pause: silence, well past the watch.
        ASSERT_TRUE(waitUntilWithin10s([&] { return capture.cycles() >= before + 2 * kWatch; })) << c.name;

        // One cycle is enough to be heard again, with no reserve to fill first.
        deliver(c.firstChunk);
        if (c.firstChunk < kLongCycle) {
            // The rest comes a few cycles later, within the watch.
            std::this_thread::sleep_for(kLongCycleTime * (kWatch / 4));
            deliver(kLongCycle - c.firstChunk);
        }
        const std::size_t heardBefore = before * kLongCycle;
        ASSERT_TRUE(waitUntilWithin10s(
            [&] { return heard(capture.buffer(0), 1).size() == heardBefore + kLongCycle; }))
            << c.name << ": the first cycle after the pause was handed out";
        // From then on the stream drives the cycles again (once a padding cycle under way is done).
        const std::size_t driven = threads.callsOn(std::this_thread::get_id());
        ASSERT_TRUE(waitUntilWithin10s([&] {
            deliver(kLongCycle);
            return threads.callsOn(std::this_thread::get_id()) > driven;
        })) << c.name;
        const auto written = static_cast<std::uint32_t>(next - 1.0f);
        io.stopProc(1);

        const std::vector<float> mono = capture.buffer(0);
        EXPECT_EQ(heard(mono, 1), counting(written, 1, 1.0f))
            << c.name << ": before and after the pause, whole and in order";
        // The silence covers the whole pause once: the first cycle after it is as far from the
        // first of the pause in sample time as in host time (the watch that noticed it included).
        const std::size_t resumed = firstSoundingCycle(mono, before);
        const std::size_t from = c.deliveredBefore ? 1 : 0;
        const auto times = capture.times();
        ASSERT_LT(resumed, times.size()) << c.name;
        const double samples = times[resumed].inputSampleTime - times[from].inputSampleTime;
        const double host = static_cast<double>(times[resumed].inputTime - times[from].inputTime);
        const double cycleNanos = static_cast<double>(kLongCycleTime.count());
        EXPECT_NEAR(host / cycleNanos, samples / kLongCycle, kWatch / 2.0) << c.name << ": in cycles";
    }
}

} // namespace
} // namespace quavermint::hal::pulse
