// Writer and readers on threads of one process, so ThreadSanitizer sees every access: the writer
// laps a reader that cannot keep up, and the reader must never accept a byte the writer overwrote.
#include "core/ring/RingReader.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/RingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace quavermint {
namespace {

using test::makeRing;
using test::sampleAt;

TEST(RingConcurrency, ALappedReaderNeverAcceptsOverwrittenBytes) {
    auto ring = makeRing();
    // Claimed before the writer may start, so the cursor begins at stream position 0 and no byte
    // goes uncounted.
    RingReader reader = claimReaderSlot(*ring, 100);
    // 40 times the ring's capacity, counted in 4-byte samples.
    constexpr std::uint64_t kSamples = 40 * kRingDataBytes / 4;
    std::atomic<bool> go{false};
    std::atomic<bool> writerDone{false};

    std::thread writer([&] {
        while (!go.load()) {
            std::this_thread::yield();
        }
        std::mt19937 random(7);
        std::uniform_int_distribution<std::size_t> chunk(1, 16384);
        std::vector<std::uint32_t> samples(16384);
        for (std::uint64_t next = 0; next < kSamples;) {
            const std::size_t count = std::min<std::uint64_t>(chunk(random), kSamples - next);
            for (std::size_t i = 0; i < count; ++i) {
                samples[i] = static_cast<std::uint32_t>(next + i);
            }
            writeSharedAudioBuffer(*ring, samples.data(), count * 4);
            next += count;
        }
        // Set after the last write: once the reader sees it, the write position is final and the
        // loop can drain to it.
        writerDone.store(true);
    });

    std::vector<std::byte> out(16 * 1024);
    std::uint64_t wrongSamples = 0;
    std::uint64_t accepted = 0;
    std::uint64_t lost = 0;
    go.store(true);
    while (!writerDone.load() || reader.cursor < loadWritePos(*ring)) {
        // Stay at the lag edge, where every write overwrites the oldest bytes: the ones read next.
        if (!writerDone.load() && loadWritePos(*ring) - loadReadPos(*ring, reader.slot) < kRingDataBytes - out.size()) {
            // Spin until the lag is within one 16 KiB read of the full capacity. Once the writer
            // has ended this no longer applies, or the rest would never be read.
            continue;
        }
        const RingRead got = readSharedAudioBuffer(*ring, reader, out, 4);
        lost += got.lostBytes;
        // The cursor is already past what was accepted. With the cursor at 65,536 after a read of
        // 16,384 bytes, the first sample should hold 49,152 / 4 = 12,288.
        const std::uint64_t first = (reader.cursor - got.bytes) / 4;
        for (std::size_t i = 0; i < got.bytes / 4; ++i) {
            wrongSamples += sampleAt(out, i) != first + i;
        }
        accepted += got.bytes;
    }
    writer.join();
    EXPECT_EQ(wrongSamples, 0u);
    EXPECT_EQ(accepted + lost, kSamples * 4) << "every byte was either read or reported lost";
}

TEST(RingConcurrency, ThreadsClaimingAtOnceGetDifferentSlots) {
    auto ring = makeRing();
    constexpr int kThreads = 18;
    std::atomic<bool> go{false};
    // -2 marks an entry no thread has filled; a refused claim gives -1.
    std::vector<int> slots(kThreads, -2);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // Each thread writes its own element, so the vector needs no lock.
            slots[i] = claimReaderSlot(*ring, 100).slot;
        });
    }
    go.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    std::multiset<int> got(slots.begin(), slots.end());
    // 18 claims on 15 slots leave 3 refused.
    EXPECT_EQ(got.count(-1), 3u);
    EXPECT_EQ(std::set<int>(slots.begin(), slots.end()).size(), 16u) << "15 different slots and -1";
    // All 16 bits are set though the threads took 15 slots: one bit is set without any of their
    // claims.
    EXPECT_EQ(loadSlotMask(*ring), 0xFFFFu);
}

} // namespace
} // namespace quavermint
