/*
 * Pushes float packets into the sink and checks both effects: the bytes appended to the shared
 * ring, and the meters and counters updated beside them. The sink works on pointers to the
 * fixture's atomics, so the tests read results straight from the fixture. A meter jumps to a
 * louder peak at once and otherwise falls by a factor of 0.96 per buffer. Packets without data are
 * ignored.
 */
#include "service/SharedMemorySink.h"

#include "core/ring/RingReader.h"
#include "core/ring/RingReaderSlot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quavermint {
namespace {

class SharedMemorySinkTest : public testing::Test {
protected:
    std::unique_ptr<SharedMemorySink> makeSink(std::uint32_t channels) {
        return std::make_unique<SharedMemorySink>(ring.get(), channels, &buffersDelivered, &signalBuffers, &peakLeft,
                                                  &peakRight);
    }

    // Pushes the samples as one packet; `offset` bytes in, so the data need not be float-aligned.
    void push(SharedMemorySink& sink, const std::vector<float>& samples, std::size_t offset = 0) {
        // The packet merely points into storage, so its bytes stay valid until the next push
        // replaces them.
        storage.assign(offset + samples.size() * sizeof(float), 0);
        std::memcpy(storage.data() + offset, samples.data(), samples.size() * sizeof(float));
        auto packet = std::make_shared<MediaPacketSample>();
        packet->timestamp = 123;
        packet->data = storage.data() + offset;
        packet->size = samples.size() * sizeof(float);
        sink.push(0, packet);
    }

    std::unique_ptr<SharedAudioBuffer> ring = [] {
        auto r = std::make_unique<SharedAudioBuffer>();
        initSharedAudioBuffer(*r);
        return r;
    }();
    std::atomic<std::uint32_t> buffersDelivered{0};
    std::atomic<std::uint32_t> signalBuffers{0};
    std::atomic<float> peakLeft{0.0f};
    std::atomic<float> peakRight{0.0f};
    std::vector<std::uint8_t> storage;
};

TEST_F(SharedMemorySinkTest, WritesThePacketIntoTheRingAndMetersBothChannels) {
    auto sink = makeSink(2);
    // Claimed before the push, so the packet is new to this reader.
    RingReader reader = claimReaderSlot(*ring, 100);
    // Interleaved stereo: left gets 0.25 and -0.75, right gets -0.5 and 0.125, so the absolute
    // peaks are 0.75 and 0.5. The offset of 1 moves the floats off their natural alignment.
    push(*sink, {0.25f, -0.5f, -0.75f, 0.125f}, 1);

    std::vector<std::byte> out(64);
    // 64 bytes have room for 8 stereo frames; two were pushed, 2 * 2 * 4 = 16 bytes.
    const RingRead got = readSharedAudioBuffer(*ring, reader, out, 8);
    ASSERT_EQ(got.bytes, 16u);
    float samples[4];
    std::memcpy(samples, out.data(), sizeof samples);
    EXPECT_EQ(samples[0], 0.25f);
    EXPECT_EQ(samples[3], 0.125f);
    EXPECT_EQ(peakLeft.load(), 0.75f);
    EXPECT_EQ(peakRight.load(), 0.5f);
    EXPECT_EQ(buffersDelivered.load(), 1u);
    EXPECT_EQ(signalBuffers.load(), 1u);
}

TEST_F(SharedMemorySinkTest, SilenceCountsOnlyAsDelivered) {
    auto sink = makeSink(2);
    push(*sink, std::vector<float>(512, 0.0f));
    EXPECT_EQ(buffersDelivered.load(), 1u);
    EXPECT_EQ(signalBuffers.load(), 0u);
    // 512 floats of 4 bytes.
    EXPECT_EQ(ring->writePos, 2048u) << "silence is still audio for the readers";
}

TEST_F(SharedMemorySinkTest, MonoShowsTheSameValueOnBothMeters) {
    auto sink = makeSink(1);
    push(*sink, {0.1f, -0.6f, 0.3f});
    EXPECT_EQ(peakLeft.load(), 0.6f);
    EXPECT_EQ(peakRight.load(), 0.6f);
}

TEST_F(SharedMemorySinkTest, MetersFallBy096PerBufferAfterAFullScaleBuffer) {
    auto sink = makeSink(2);
    push(*sink, {1.0f, -1.0f});
    float expected = 1.0f;
    // The fall is per buffer and not per frame: these buffers hold two frames each and still cost
    // one factor of 0.96. Ten of them give 0.96^10, about 0.665.
    for (int buffer = 1; buffer <= 10; ++buffer) {
        push(*sink, {0.0f, 0.0f, 0.0f, 0.0f});
        expected *= 0.96f;
        EXPECT_FLOAT_EQ(peakLeft.load(), expected) << "after " << buffer << " silent buffers";
        EXPECT_FLOAT_EQ(peakRight.load(), expected);
    }
    EXPECT_NEAR(peakLeft.load(), 0.66f, 0.005f);
    EXPECT_EQ(buffersDelivered.load(), 11u);
    EXPECT_EQ(signalBuffers.load(), 1u);
}

TEST_F(SharedMemorySinkTest, ALouderBufferLiftsTheMeterAtOnce) {
    auto sink = makeSink(2);
    push(*sink, {0.5f, 0.5f});
    push(*sink, {0.9f, 0.1f});
    // Left rises from 0.5 to 0.9; right keeps 0.5 * 0.96 = 0.48.
    EXPECT_EQ(peakLeft.load(), 0.9f);
    EXPECT_FLOAT_EQ(peakRight.load(), 0.48f) << "0.5 decayed beats 0.1";
}

TEST_F(SharedMemorySinkTest, FewerSamplesThanChannelsReadAsZeroPeaks) {
    auto sink = makeSink(4);
    push(*sink, {0.9f, 0.9f}); // half a frame
    // Two samples for four channels hold no whole frame, so nothing is measured, yet the buffer
    // counts as delivered.
    EXPECT_EQ(peakLeft.load(), 0.0f);
    EXPECT_EQ(peakRight.load(), 0.0f);
    EXPECT_EQ(buffersDelivered.load(), 1u);
    EXPECT_EQ(signalBuffers.load(), 0u);
}

TEST_F(SharedMemorySinkTest, EmptyOrNullPacketsChangeNothing) {
    auto sink = makeSink(2);
    // Three kinds of empty follow: no packet, a packet without data, and data of size 0.
    sink->push(0, nullptr);
    auto empty = std::make_shared<MediaPacketSample>();
    sink->push(0, empty); // null data
    const std::uint8_t byte = 1;
    empty->data = &byte;
    empty->size = 0;
    sink->push(0, empty);
    EXPECT_EQ(ring->writePos, 0u);
    EXPECT_EQ(buffersDelivered.load(), 0u);
}

TEST_F(SharedMemorySinkTest, WithoutMetersItOnlyWritesTheRing) {
    SharedMemorySink sink(ring.get(), 2, &buffersDelivered, &signalBuffers, nullptr, nullptr);
    push(sink, {0.5f, 0.5f});
    // Two floats of 4 bytes are written although nothing is counted.
    EXPECT_EQ(ring->writePos, 8u);
    EXPECT_EQ(buffersDelivered.load(), 0u) << "the counters go with the meters";
}

TEST_F(SharedMemorySinkTest, DoesNotTakeANewInputFormat) {
    auto sink = makeSink(2);
    // One channel instead of the sink's two; the sink answers false rather than adapting.
    EXPECT_FALSE(sink->reconfigureInput(MediaFormat{MediaFormat::kRawPcm, AudioDescription::float32(44100, 1)}));
}

} // namespace
} // namespace quavermint
