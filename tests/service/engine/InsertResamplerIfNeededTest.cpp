/*
 * Checks that a converting filter goes in front of a sink when the input and output descriptions
 * really differ, and that audio arrives there in the output format. A parameterized test compares
 * the returned head with the sink and with the resampler handed back through the reference
 * argument. A second test pushes one mono packet through the head and reads what the collecting
 * sink got.
 */
#include "service/engine/InsertResamplerIfNeeded.h"

#include "support/CaseName.h"
#include "support/CollectingSink.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint {
namespace {

MediaFormat format(AudioDescription audio) { return MediaFormat{MediaFormat::kRawPcm, audio}; }

struct ResamplerCase {
    const char* why;
    AudioDescription input;
    AudioDescription output;
    bool inserted;
};

class InsertResampler : public testing::TestWithParam<ResamplerCase> {};

TEST_P(InsertResampler, InsertsOnlyWhenTheFormatsDiffer)
{
    const ResamplerCase& c = GetParam();
    auto sink = std::make_shared<test::CollectingSink>();
    std::shared_ptr<ResamplerTransform> resampler;
    const std::shared_ptr<IMediaSink> head =
        insertResamplerIfNeeded(format(c.input), format(c.output), sink, resampler, "system audio");
    // With a conversion the head is the resampler itself; without one it is the sink, so packets
    // go straight to it and the reference argument stays null.
    if (c.inserted) {
        ASSERT_NE(resampler, nullptr) << c.why;
        EXPECT_EQ(head, resampler) << c.why;
        EXPECT_TRUE(resampler->reanchorOnDrift) << c.why;
    } else {
        EXPECT_EQ(resampler, nullptr) << c.why;
        EXPECT_EQ(head, sink) << c.why;
    }
}

// Clears the two sizes that follow from the other fields (8 bytes per frame and 384000 bytes per
// second for float32 stereo at 48 kHz). A comparison of whole descriptions would then see a
// difference and add a needless conversion.
AudioDescription withoutDerivedSizes(AudioDescription audio)
{
    audio.blockAlign = 0;
    audio.byteRate = 0;
    return audio;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertResampler,
    testing::Values(
        ResamplerCase{"same format", AudioDescription::float32(48000, 2), AudioDescription::float32(48000, 2), false},
        ResamplerCase{"derived sizes do not count", withoutDerivedSizes(AudioDescription::float32(48000, 2)),
                      AudioDescription::float32(48000, 2), false},
        ResamplerCase{"other rate", AudioDescription::float32(44100, 2), AudioDescription::float32(48000, 2), true},
        ResamplerCase{"other channel count", AudioDescription::float32(48000, 1), AudioDescription::float32(48000, 2),
                      true},
        ResamplerCase{"integer to float", AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt),
                      AudioDescription::float32(48000, 2), true}),
    test::caseName<ResamplerCase>);

TEST(InsertResamplerConversion, ConvertedAudioReachesNextInTheOutputFormat)
{
    auto sink = std::make_shared<test::CollectingSink>();
    std::shared_ptr<ResamplerTransform> resampler;
    const std::shared_ptr<IMediaSink> head =
        insertResamplerIfNeeded(format(AudioDescription::float32(48000, 1)), format(AudioDescription::float32(48000, 2)),
                                sink, resampler, "mic");
    head->start();
    // 480 frames are 10 ms at 48 kHz. The packet holds a bare pointer into this vector, so the
    // vector has to outlive the push.
    std::vector<float> mono(480, 0.5f);
    auto packet = std::make_shared<MediaPacketSample>();
    packet->timestamp = 1;
    packet->data = reinterpret_cast<const std::uint8_t*>(mono.data());
    packet->size = mono.size() * sizeof(float);
    head->push(0, packet);
    head->stop();

    const std::vector<float> out = sink->allFloats();
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.size() % 2, 0u);
    // The two samples of the last frame are compared with each other, not with 0.5, so the check
    // does not depend on the level the converter has reached.
    EXPECT_FLOAT_EQ(out[out.size() - 2], out[out.size() - 1]) << "mono is copied to both channels";
}

} // namespace
} // namespace quavermint
