// The live reader's preparation: its buffers hold two-channel blocks up to eight times the
// prepared size, and the DC filter covers every channel of the host's buses, at least two.
#include "app/vst/LiveRingReader.h"

#include <gtest/gtest.h>

namespace {

struct PrepareCase {
    const char* why;
    int block;
    int channels;
    std::size_t scratch;
    std::size_t channelBuffer;
    int dcChannels;
};

class ReaderPrepare : public testing::TestWithParam<PrepareCase> {};

TEST_P(ReaderPrepare, SizesItsBuffersForTheBlock) {
    const PrepareCase& c = GetParam();
    LiveRingReader reader(PluginBuild::instrument);
    reader.prepare(48000.0, c.block, c.channels);
    EXPECT_EQ(reader.scratchCapacity(), c.scratch) << c.why;
    EXPECT_EQ(reader.channelBufferCapacity(), c.channelBuffer) << c.why;
    EXPECT_EQ(reader.dcFilterChannels(), c.dcChannels) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderPrepare,
                         testing::Values(PrepareCase{"stereo, 512", 512, 2, 16 * 512 + 64, 8 * 512 + 32, 2},
                                         PrepareCase{"mono still filters two", 32, 1, 16 * 32 + 64, 8 * 32 + 32, 2},
                                         PrepareCase{"six channels", 4096, 6, 16 * 4096 + 64, 8 * 4096 + 32, 6}));

TEST(ReaderPrepare, PreparedAgainForASmallerBlockShrinks) {
    LiveRingReader reader(PluginBuild::effect);
    reader.prepare(96000.0, 4096, 2);
    reader.prepare(44100.0, 32, 2);
    EXPECT_EQ(reader.scratchCapacity(), 16u * 32u + 64u);
    EXPECT_EQ(reader.dcFilterChannels(), 2);
}

} // namespace
