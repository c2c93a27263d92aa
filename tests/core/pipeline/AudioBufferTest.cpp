/*
 * Checks a byte queue of fixed capacity: appends go in behind, consume drops from the front, and
 * used() and freeSpace() together make up the capacity.
 */
#include "core/pipeline/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quavermint {
namespace {

TEST(AudioBufferQueue, AppendsBehindAndConsumesFromTheFront)
{
    AudioBuffer buffer(8);
    EXPECT_EQ(buffer.freeSpace(), 8u);
    const std::uint8_t a[] = {1, 2, 3, 4, 5};
    buffer.append(a, 5);
    buffer.appendZeros(2);
    EXPECT_EQ(buffer.used(), 7u);
    EXPECT_EQ(buffer.freeSpace(), 1u);

    buffer.consume(3);
    ASSERT_EQ(buffer.used(), 4u);
    // 1, 2 and 3 are gone; 4 and 5 now start at data(), followed by the two zeros.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.end()), (std::vector<std::uint8_t>{4, 5, 0, 0}));
}

TEST(AudioBufferQueue, StartsZeroFilledAndConsumingEverythingEmptiesIt)
{
    AudioBuffer buffer(4);
    // Looks at storage past used(), which is still 0.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    const std::uint8_t a[] = {9, 9, 9, 9};
    buffer.append(a, 4);
    EXPECT_EQ(buffer.freeSpace(), 0u);
    buffer.consume(4);
    EXPECT_EQ(buffer.used(), 0u);
    EXPECT_EQ(buffer.freeSpace(), 4u);
}

} // namespace
} // namespace quavermint
