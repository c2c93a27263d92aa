/*
 * Exercises a transform that converts raw PCM between sample rates, sample types and channel
 * counts and pushes the result to the next sink. A test configures it, starts it, pushes packets
 * that point into its own buffers, and then inspects what a recording sink received. Output time
 * is counted in frames from the first packet's stamp, and the tests pin down when that anchor may
 * move. Others cover refused formats, continuity across packets, reuse of packet records,
 * pass-through without a copy, and changing the input format while running.
 */
#include "core/dsp/ResamplerTransform.h"
#include "core/pipeline/QuavermintError.h"
#include "support/CollectingSink.h"
#include "support/LogLineCapture.h"
#include "support/TimedFloatPackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quavermint {
namespace {

using test::kStart;


MediaFormat pcm(AudioDescription d)
{
    return MediaFormat{MediaFormat::kRawPcm, d};
}

// The packet points at the caller's bytes and doesn't copy them, so the buffer must outlive every
// use of the packet. The timestamp is in 100-ns units.
std::shared_ptr<MediaPacketSample> packetOf(const void* data, std::size_t bytes, std::int64_t timestamp)
{
    auto p = std::make_shared<MediaPacketSample>();
    p->timestamp = timestamp;
    p->data = static_cast<const std::uint8_t*>(data);
    p->size = bytes;
    return p;
}

// Copying with memcpy avoids reading the byte storage through an int16_t pointer. The halved size
// counts whole samples, so an odd last byte would be left out.
std::vector<std::int16_t> int16s(const test::CollectingSink::Packet& p)
{
    std::vector<std::int16_t> out(p.bytes.size() / 2);
    std::memcpy(out.data(), p.bytes.data(), out.size() * 2);
    return out;
}

struct ConfigureCase {
    const char* why;
    MediaFormat input;
    MediaFormat output;
    const char* error;
};

// Each row must make configure throw. The sink is null because nothing is pushed in these cases.
class ResamplerConfigure : public testing::TestWithParam<ConfigureCase> {};

TEST_P(ResamplerConfigure, RefusesWhatItCannotConvert)
{
    const ConfigureCase& c = GetParam();
    ResamplerTransform resampler(nullptr);
    try {
        resampler.configure(c.input, c.output);
        FAIL() << c.why;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.why;
    }
}

constexpr AudioDescription kFloatStereo48k = AudioDescription::float32(48000, 2);

// The first four rows name an unsupported kind or sample format. The last has valid kinds and
// formats, and its zero rate fails when the converter is created, hence the different message.
INSTANTIATE_TEST_SUITE_P(Cases, ResamplerConfigure, testing::Values(
    ConfigureCase{"input kind other than raw PCM", MediaFormat{1, kFloatStereo48k}, pcm(kFloatStereo48k),
                  "ResamplerTransform only supports raw PCM format"},
    ConfigureCase{"output kind other than raw PCM", pcm(kFloatStereo48k), MediaFormat{3, kFloatStereo48k},
                  "ResamplerTransform only supports raw PCM format"},
    ConfigureCase{"input sample format unknown", pcm(AudioDescription{48000, 2, 32, static_cast<SampleFormat>(7), 8, 384000}),
                  pcm(kFloatStereo48k), "Unsupported input sample format"},
    ConfigureCase{"output sample format unknown", pcm(kFloatStereo48k),
                  pcm(AudioDescription{48000, 2, 32, static_cast<SampleFormat>(7), 8, 384000}),
                  "Unsupported output sample format"},
    ConfigureCase{"no rate", pcm(AudioDescription::float32(0, 2)), pcm(kFloatStereo48k),
                  "Failed to create audio converter"}));

TEST(Resampler, PushBeforeConfigureThrows)
{
    ResamplerTransform resampler(nullptr);
    const float frame[2] = {0.0f, 0.0f};
    try {
        resampler.push(0, packetOf(frame, sizeof frame, kStart));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Audio converter not initialized");
    }
}

TEST(Resampler, FailedConverterIsADeviceError)
{
    // The table above catches this same failure as a runtime_error; here the more specific type is
    // required, so callers can tell a device failure from a refused format.
    ResamplerTransform resampler(nullptr);
    EXPECT_THROW(resampler.configure(pcm(AudioDescription::float32(0, 2)), pcm(kFloatStereo48k)), DeviceError);
}

TEST(Resampler, TimestampsFollowTheOutputFrameCountFromTheFirstPacket)
{
    auto sink = std::make_shared<test::CollectingSink>();
    ResamplerTransform resampler(sink);
    resampler.configure(pcm(kFloatStereo48k), pcm(AudioDescription::float32(44100, 2)));
    resampler.start();
    // 480 stereo frames at 48 kHz last 10 ms, which is 441 frames at 44.1 kHz.
    const std::vector<float> samples(2 * 480, 0.25f);
    for (int k = 0; k < 100; ++k) {
        // Jittery capture stamps do not move the output's timeline while re-anchoring is off.
        resampler.push(2, packetOf(samples.data(), samples.size() * 4, kStart + k * 100'000 + (k % 3) * 20'000));
    }
    const auto packets = sink->packets();
    ASSERT_FALSE(packets.empty());
    std::int64_t frames = 0;
    for (const auto& p : packets) {
        EXPECT_EQ(p.stream, 2);
        // The stamp comes from the running frame total, multiplied before dividing, so rounding
        // doesn't add up over packets. After 441 frames it is 441 * 10'000'000 / 44100 = 100'000
        // units, or 10 ms. The input's jitter of 0, 2 or 4 ms must not show here.
        EXPECT_EQ(p.timestamp, kStart + frames * 10'000'000 / 44100);
        // A stereo float frame takes 8 bytes. The packet size is not assumed, because the
        // converter may hold frames back and release them later.
        frames += static_cast<std::int64_t>(p.bytes.size() / 8);
    }
    EXPECT_NEAR(static_cast<double>(frames), 100 * 441.0, 441.0) << "at most 10 ms stay inside the converter";
}

TEST(Resampler, ConvertsFloatToSigned16AndMapsChannels)
{
    auto sink = std::make_shared<test::CollectingSink>();
    ResamplerTransform resampler(sink);
    resampler.configure(pcm(kFloatStereo48k), pcm(AudioDescription::pcm(48000, 1, 16, SampleFormat::SignedInt)));
    resampler.start();
    const float frames[] = {0.5f, 0.0f, -1.0f, -1.0f, 2.0f, 2.0f};
    resampler.push(0, packetOf(frames, sizeof frames, kStart));
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].bytes.size(), 3u * 2u);
    // The first frame averages to (0.5 + 0.0) / 2 = 0.25, and 0.25 * 32768 = 8192. The second
    // gives -1.0, which fits exactly as -32768. The third gives 2.0, which clips to 32767 and must
    // not wrap.
    EXPECT_EQ(int16s(packets[0]), (std::vector<std::int16_t>{8192, -32768, 32767}))
        << "stereo averages into mono; out-of-range clips";
}

TEST(Resampler, MonoSigned16IsCopiedToBothFloatChannels)
{
    auto sink = std::make_shared<test::CollectingSink>();
    ResamplerTransform resampler(sink);
    resampler.configure(pcm(AudioDescription::pcm(48000, 1, 16, SampleFormat::SignedInt)), pcm(kFloatStereo48k));
    resampler.start();
    const std::int16_t frames[] = {16384, -8192};
    resampler.push(0, packetOf(frames, sizeof frames, kStart));
    // Samples are divided by 32768: 16384 becomes 0.5 and -8192 becomes -0.25, each written to
    // left and right.
    EXPECT_EQ(sink->allFloats(), (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f}));
}

// A 1 kHz sine at 44.1 kHz pushed in 4096-frame packets comes out at 48 kHz as one unbroken sine.
TEST(Resampler, SineStaysContinuousAcrossPushesAndOutputFollowsTheRatio)
{
    constexpr double frequency = 1000.0;
    constexpr int packetFrames = 4096;
    constexpr int packets = 40;
    auto sink = std::make_shared<test::CollectingSink>();
    ResamplerTransform resampler(sink);
    resampler.configure(pcm(AudioDescription::float32(44100, 2)), pcm(kFloatStereo48k));
    resampler.start();

    std::int64_t inFrames = 0;
    std::vector<float> samples(2 * packetFrames);
    for (int k = 0; k < packets; ++k) {
        for (int f = 0; f < packetFrames; ++f) {
            // The phase uses the frame count over the whole run, not the index within the packet.
            // The input therefore has no seam of its own, and a break in the output must come from
            // the conversion.
            const auto value = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * (inFrames + f) / 44100.0));
            samples[2 * f] = value;
            // The right channel is the exact negative of the left, so a later comparison can show
            // a channel that slipped by a frame.
            samples[2 * f + 1] = -value;
        }
        resampler.push(0, packetOf(samples.data(), samples.size() * 4, kStart + inFrames * 10'000'000 / 44100));
        inFrames += packetFrames;

        // Every push yields the ratio's share of frames, less at most 10 ms the converter holds;
        // nothing is held back per packet.
        const double expected = static_cast<double>(inFrames) * 48000.0 / 44100.0;
        // One packet of 4096 frames should give about 4096 * 48000 / 44100 = 4458 frames. The
        // tolerance of 480 frames is 10 ms and doesn't grow with the number of packets, so a small
        // loss on every push would soon exceed it.
        EXPECT_NEAR(static_cast<double>(sink->totalBytes() / 8), expected, 480.0) << "after packet " << k;
    }

    const std::vector<float> out = sink->allFloats();
    const std::size_t frames = out.size() / 2;
    // Fit one sine of 1 kHz at 48 kHz to the output, away from the converter's start-up (the
    // converter may shift it by a fraction of a frame); a seam at a packet border would stand out
    // of the fit.
    const double omega = 2.0 * M_PI * frequency / 48000.0;
    // These sums build the least-squares equations for y = a * sin + b * cos. Using both terms
    // lets the fit find an unknown phase shift without a search.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t n = 2000; n < frames; ++n) {
        const double s = std::sin(omega * n), c = std::cos(omega * n), y = out[2 * n];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y * s;
        yc += y * c;
    }
    // Solves the two equations by Cramer's rule. The determinant is far from zero here because
    // sine and cosine are nearly uncorrelated over many periods.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    // The fitted wave has amplitude sqrt(a² + b²) and phase atan2(b, a). One output frame advances
    // the phase by omega, about 0.131 radians, so that is the limit for the shift.
    EXPECT_NEAR(std::hypot(a, b), 0.5, 1e-3) << "the level passes unchanged";
    EXPECT_LT(std::fabs(std::atan2(b, a)), omega) << "shifted by less than a frame";
    // A second pass is needed because the residual can be measured only once a and b are known. It
    // keeps the largest error instead of an average, so a single bad frame at a border is not
    // diluted.
    double worst = 0.0;
    for (std::size_t n = 2000; n < frames; ++n) {
        const double fitted = a * std::sin(omega * n) + b * std::cos(omega * n);
        worst = std::max(worst, std::fabs(out[2 * n] - fitted));
        ASSERT_EQ(out[2 * n + 1], -out[2 * n]) << "channels stay in step at frame " << n;
    }
    EXPECT_LT(worst, 1e-3) << "no seam at the packet borders";
}

// One second packet whose stamp differs from the counted time by a given amount, and whether the
// output clock must then jump to that stamp.
struct DriftCase {
    const char* why;
    std::int64_t off; // 100-ns units away from the frame count's prediction
    bool reanchors;
};

class ResamplerDrift : public testing::TestWithParam<DriftCase> {};

TEST_P(ResamplerDrift, ReanchorsOnlyPast5ms)
{
    const DriftCase& c = GetParam();
    test::LogLineCapture log;
    auto sink = std::make_shared<test::CollectingSink>();
    ResamplerTransform resampler(sink);
    // Re-anchoring is off unless a user turns it on; the jitter test above relies on that.
    resampler.reanchorOnDrift = true;
    resampler.configure(pcm(kFloatStereo48k), pcm(AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt)));
    resampler.start();
    const std::vector<float> samples(2 * 480, 0.1f);
    resampler.push(0, packetOf(samples.data(), samples.size() * 4, kStart));
    // The first packet carries 480 frames at 48 kHz, so the count predicts the second one at
    // kStart + 100'000. The row's offset is added to that prediction.
    const std::int64_t stamp = kStart + 100'000 + c.off;
    resampler.push(0, packetOf(samples.data(), samples.size() * 4, stamp));

    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 2u);
    if (c.reanchors) {
        // The logged drift is output time minus capture time, so a late packet gives a negative
        // number. The text has 6.00 written in, so a new re-anchoring row with another offset
        // needs this expectation changed too.
        EXPECT_EQ(log.count("Resampler: output clock drifted " + std::string(c.off > 0 ? "-" : "") + "6.00ms from capture "
                            "time; re-anchoring",
                            spdlog::level::warn),
                  1)
            << c.why << ": " << log.find("drifted");
        EXPECT_EQ(packets[1].timestamp, stamp);
    } else {
        EXPECT_FALSE(log.contains("drifted")) << c.why;
        EXPECT_EQ(packets[1].timestamp, kStart + 100'000);
    }
}

// The limit is exclusive: a drift of exactly 50'000 units, 5 ms, keeps the count.
INSTANTIATE_TEST_SUITE_P(Cases, ResamplerDrift, testing::Values(
    DriftCase{"6 ms late", 60'000, true},
    DriftCase{"6 ms early", -60'000, true},
    DriftCase{"4 ms late stays on the count", 40'000, false},
    DriftCase{"exactly 5 ms stays on the count", 50'000, false}));

// Notes which packet record and which bytes each push carried; may hold the records it got, as a
// filter that queues packets would.
class PacketRecordSink final : public IMediaSink {
public:
    // What one push looked like. The bytes are copied because the packet's data may be reused
    // after push returns. The two pointers serve for comparing addresses and must not be
    // dereferenced later.
    struct Seen {
        const MediaPacketSample* record;
        const std::uint8_t* data;
        std::vector<std::uint8_t> bytes;
    };

    explicit PacketRecordSink(bool keepRecords) : keep(keepRecords) {}
    void start() override {}
    void stop() override {}
    void setErrorCallback(ErrorCallback) override {}
    void push(int, const std::shared_ptr<MediaPacketSample>& packet) override
    {
        seen.push_back({packet.get(), packet->data,
                        std::vector<std::uint8_t>(packet->data, packet->data + packet->size)});
        // Holding the shared pointer keeps the record alive and in use beyond the push, which is
        // the condition under which the resampler must not write to it again.
        if (keep) {
            kept.push_back(packet);
        }
    }

    std::vector<Seen> seen;

private:
    bool keep;
    std::vector<std::shared_ptr<MediaPacketSample>> kept;
};

struct PacketReuseCase {
    const char* why;
    AudioDescription output;
};

class ResamplerSteadyState : public testing::TestWithParam<PacketReuseCase> {};

// Runs each output format twice, first with a sink that lets go of its packets and then with one
// that keeps them. Overwriting a kept record would change a packet that a later filter still has
// queued.
TEST_P(ResamplerSteadyState, ReusesItsPacketRecordUnlessTheNextSinkKeepsIt)
{
    const PacketReuseCase& c = GetParam();
    const std::vector<float> samples(2 * 480, 0.25f);
    for (const bool keep : {false, true}) {
        auto sink = std::make_shared<PacketRecordSink>(keep);
        ResamplerTransform resampler(sink);
        resampler.configure(pcm(kFloatStereo48k), pcm(c.output));
        resampler.start();
        for (int k = 0; k < 8; ++k) {
            resampler.push(0, packetOf(samples.data(), samples.size() * 4, kStart + k * 100'000));
        }
        // Eight pushes need not give eight packets, since a rate converter may hold frames back.
        // Comparing the last two also leaves the start-up out of the check.
        ASSERT_GE(sink->seen.size(), 4u) << c.why;
        const std::size_t last = sink->seen.size() - 1;
        if (keep) {
            EXPECT_NE(sink->seen[last].record, sink->seen[last - 1].record) << c.why << ": a kept record is never reused";
        } else {
            EXPECT_EQ(sink->seen[last].record, sink->seen[last - 1].record) << c.why;
        }
    }
}

// The rows cover an unchanged format, a change of rate and a change of sample type, so the reuse
// rule is held for each kind of conversion.
INSTANTIATE_TEST_SUITE_P(Cases, ResamplerSteadyState, testing::Values(
    PacketReuseCase{"same rate", kFloatStereo48k},
    PacketReuseCase{"48 to 44.1 kHz", AudioDescription::float32(44100, 2)},
    PacketReuseCase{"to 16-bit", AudioDescription::pcm(48000, 2, 16, SampleFormat::SignedInt)}));

TEST(Resampler, FloatAtTheOutputsRateAndChannelsPassesThroughUntouched)
{
    auto sink = std::make_shared<PacketRecordSink>(false);
    ResamplerTransform resampler(sink);
    resampler.configure(pcm(kFloatStereo48k), pcm(kFloatStereo48k));
    resampler.start();
    std::vector<float> samples(2 * 480);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // At i = 0 the sine is zero, so the sample is 1e-38, just below the smallest normal float
        // of about 1.18e-38. Arithmetic that flushes such values to zero would show up in the byte
        // comparison.
        samples[i] = std::sin(0.01f * static_cast<float>(i)) * 0.7f + 1e-38f; // denormal-adjacent values too
    }
    resampler.push(0, packetOf(samples.data(), samples.size() * 4, kStart));
    ASSERT_EQ(sink->seen.size(), 1u);
    // The sink must see the caller's own address. This makes the output packet depend on the input
    // buffer's lifetime, so a sink that needs the data later has to copy it.
    EXPECT_EQ(sink->seen[0].data, reinterpret_cast<const std::uint8_t*>(samples.data())) << "not copied";
    ASSERT_EQ(sink->seen[0].bytes.size(), samples.size() * 4);
    EXPECT_EQ(std::memcmp(sink->seen[0].bytes.data(), samples.data(), samples.size() * 4), 0) << "bit-identical";
}

TEST(Resampler, UnalignedFloatInputIsReadThroughACopy)
{
    auto sink = std::make_shared<PacketRecordSink>(false);
    ResamplerTransform resampler(sink);
    resampler.configure(pcm(kFloatStereo48k), pcm(kFloatStereo48k));
    resampler.start();
    const std::vector<float> samples = {0.5f, -0.25f, 0.125f, -1.0f};
    // One spare byte lets the samples start at an odd address. A float needs 4-byte alignment, so
    // reading them in place through a float pointer would be undefined behavior.
    std::vector<std::uint8_t> storage(samples.size() * 4 + 1);
    std::memcpy(storage.data() + 1, samples.data(), samples.size() * 4);
    resampler.push(0, packetOf(storage.data() + 1, samples.size() * 4, kStart));
    ASSERT_EQ(sink->seen.size(), 1u);
    // The same formats would pass through without a copy if the data were aligned, so a different
    // address shows that the copy was made.
    EXPECT_NE(sink->seen[0].data, storage.data() + 1);
    ASSERT_EQ(sink->seen[0].bytes.size(), samples.size() * 4);
    EXPECT_EQ(std::memcmp(sink->seen[0].bytes.data(), samples.data(), samples.size() * 4), 0);
}

TEST(Resampler, ReconfigureRebuildsForTheNewInputAndReanchors)
{
    auto sink = std::make_shared<test::CollectingSink>();
    ResamplerTransform resampler(sink);
    resampler.configure(pcm(AudioDescription::float32(48000, 1)), pcm(kFloatStereo48k));
    resampler.start();
    const std::vector<float> mono(480, 0.1f);
    resampler.push(0, packetOf(mono.data(), mono.size() * 4, kStart));

    // Both refusals come before the accepted change, which shows that a format turned down for its
    // kind or sample type doesn't block a later valid one.
    EXPECT_FALSE(resampler.reconfigureInput(MediaFormat{1, kFloatStereo48k}));
    EXPECT_FALSE(resampler.reconfigureInput(pcm(AudioDescription{48000, 2, 32, static_cast<SampleFormat>(9), 8, 384000})));
    EXPECT_TRUE(resampler.reconfigureInput(pcm(kFloatStereo48k)));
    EXPECT_FALSE(sink->reconfiguredWith().has_value()) << "the output format stays; nothing is forwarded";

    // Drops the packet made from the mono input, so the count below sees only output after the
    // change.
    sink->clear();
    const std::vector<float> stereo(2 * 480, 0.2f);
    resampler.push(0, packetOf(stereo.data(), stereo.size() * 4, kStart + 7'000'000));
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 1u);
    // Continuing the old count would stamp this packet kStart + 100'000. Drift re-anchoring is off
    // here, so taking the new stamp, 700 ms after the first, is the effect of the reconfiguration
    // itself.
    EXPECT_EQ(packets[0].timestamp, kStart + 7'000'000);
    EXPECT_EQ(packets[0].bytes.size(), 480u * 8u);

    // Unlike the two refusals above, a zero rate leaves no usable converter behind, even though a
    // working one existed before the call. A caller that gets false here must configure again
    // before pushing.
    EXPECT_FALSE(resampler.reconfigureInput(pcm(AudioDescription::float32(0, 2))));
    EXPECT_THROW(resampler.push(0, packetOf(stereo.data(), stereo.size() * 4, kStart)), std::runtime_error)
        << "a failed reconfiguration leaves it unconfigured";
}

} // namespace
} // namespace quavermint
