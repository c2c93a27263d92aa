// The ring between real processes: one writer process, reader processes that keep up, lag or race,
// and claimers that start at the same instant. The peers are RingPeer (see its header comment).
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quavermint {
namespace {

using test::ChildProcess;

// Sample counts handed to the peers become byte positions in the ring when multiplied by this.
constexpr std::uint64_t kSampleBytes = 4;

// A ring of our own per test, unlinked at the end.
class PrivateRing {
public:
    // The process id in the name keeps two runs of the test program at the same time from sharing
    // one ring.
    explicit PrivateRing(const std::string& tag)
        : name_("/qm-test-ring-" + tag + "-" + std::to_string(::getpid())),
          mapping_(SharedRingMapping::create(name_)) {}
    // This body runs before the members are destroyed, so the name is removed while mapping_ still
    // exists.
    ~PrivateRing() { SharedRingMapping::unlink(name_); }

    const std::string& name() const { return name_; }
    SharedAudioBuffer& operator*() const { return *mapping_; }
    explicit operator bool() const { return static_cast<bool>(mapping_); }

private:
    // Must stay declared before mapping_: members are initialized in declaration order, and the
    // mapping is created from this name.
    std::string name_;
    SharedRingMapping mapping_;
};

// Starts a RingPeer with the given arguments. Its stdout is piped in every case because the tests
// read its reports; stdin is piped for peers that wait for a line or for the pipe to close.
std::unique_ptr<ChildProcess> startPeer(std::vector<std::string> args, bool pipeStdin = false) {
    ChildProcess::Options options;
    options.args = {QM_RING_PEER};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.pipeStdin = pipeStdin;
    options.pipeStdout = true;
    return std::make_unique<ChildProcess>(options);
}

// "slot 7" -> 7; -2 when the line is missing or malformed.
int slotFrom(ChildProcess& peer) {
    const auto line = peer.readLine();
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    if (!line || line->rfind("slot ", 0) != 0) {
        return -2;
    }
    // A peer that found no free slot reports "slot -1", which parses to -1. The failure value
    // above is therefore -2, so a broken peer is not counted as a refused claim.
    return std::stoi(line->substr(5));
}

// Turns "done 4096" into {4096} when word is "done". A missing line or another first word gives an
// empty vector, which then fails the caller's comparison or size check.
std::vector<std::uint64_t> numbersAfter(const std::string& word, const std::optional<std::string>& line) {
    std::vector<std::uint64_t> numbers;
    if (!line || line->rfind(word + " ", 0) != 0) {
        return numbers;
    }
    std::istringstream in(line->substr(word.size() + 1));
    for (std::uint64_t n = 0; in >> n;) {
        numbers.push_back(n);
    }
    return numbers;
}

TEST(SharedRingProcesses, PromptReaderSeesTheRampWholeAndALaggingReaderJumpsOnceToTheOldestByte) {
    PrivateRing ring("ramp");
    ASSERT_TRUE(ring);
    publishSharedAudioFormat(*ring, 48000, 1);
    // Eight times the ring's capacity, so a reader that stands still is certain to be overwritten.
    const std::uint64_t samples = 8 * kRingDataBytes / kSampleBytes;
    const std::uint64_t total = samples * kSampleBytes;

    auto sleeper = startPeer({"sleeper", ring.name()}, true);
    auto prompt = startPeer({"prompt", ring.name(), std::to_string(samples)});
    auto racer = startPeer({"racer", ring.name(), std::to_string(samples)});
    // The three slot lines are read before the writer is started, so each reader has its slot
    // before the first sample is written.
    const int sleeperSlot = slotFrom(*sleeper);
    const int promptSlot = slotFrom(*prompt);
    const int racerSlot = slotFrom(*racer);
    const std::set<int> slots{sleeperSlot, promptSlot, racerSlot};
    // The set drops duplicates, so a size of 3 proves the slots differ. The range check that
    // follows rejects -1 and -2 and also slot 0, which belongs to the device.
    ASSERT_EQ(slots.size(), 3u) << "three claims, three different slots";
    ASSERT_GE(*slots.begin(), 1);
    ASSERT_LE(*slots.rbegin(), 15);

    // Only the prompt reader holds the writer back; the racer and the standing sleeper are lapped.
    auto writer = startPeer({"writer", ring.name(), std::to_string(samples), "20240611", std::to_string(promptSlot)});
    EXPECT_EQ(numbersAfter("done", writer->readLine()), std::vector<std::uint64_t>{total});
    EXPECT_EQ(writer->waitExit(), 0);
    EXPECT_EQ(prompt->waitExit(), 0) << "the prompt reader saw a gap or a wrong sample";
    // How often the racer is lapped depends on scheduling, so only the presence of one number is
    // checked. Its exit code carries the verdict on the samples.
    EXPECT_EQ(numbersAfter("jumps", racer->readLine()).size(), 1u);
    EXPECT_EQ(racer->waitExit(), 0) << "the racing reader accepted a sample the writer had overwritten";

    // The sleeper claimed at position 0 and stood still while 8 capacities went by.
    ASSERT_TRUE(sleeper->writeLine("go"));
    const auto jump = numbersAfter("jump", sleeper->readLine());
    ASSERT_EQ(jump.size(), 4u);
    EXPECT_EQ(jump[0], 0u) << "from where it stood";
    // With 8 capacities written, the oldest byte still held is at 7 capacities, since the ring
    // keeps just the last kRingDataBytes.
    EXPECT_EQ(jump[1], total - kRingDataBytes) << "to the oldest byte still in the ring";
    EXPECT_EQ(jump[2], total);
    EXPECT_EQ(jump[3], 1u) << "exactly one jump";
    EXPECT_EQ(sleeper->waitExit(), 0);

    // The mask has one bit per slot, and the value 1 is bit 0 alone.
    EXPECT_EQ(loadSlotMask(*ring), 1u) << "every reader released its slot; the device slot stays";
}

TEST(SharedRingProcesses, ClaimersStartingAtTheSameInstantGetDifferentSlots) {
    PrivateRing ring("claims");
    ASSERT_TRUE(ring);
    constexpr int kClaimers = 20; // more than the 15 slots
    std::vector<std::unique_ptr<ChildProcess>> claimers;
    for (int i = 0; i < kClaimers; ++i) {
        claimers.push_back(startPeer({"claim", ring.name(), "1000", "hold"}, true));
    }
    // All claimers must be ready before the beat below. Otherwise early ones would claim while
    // later ones were still starting, and the claims would not collide.
    for (auto& claimer : claimers) {
        ASSERT_EQ(claimer->readLine(), "ready");
    }
    beatSharedAudioBuffer(*ring); // the starting gun

    // A multiset keeps repeats, so both the number of refusals and a slot handed out twice stay
    // visible.
    std::multiset<int> got;
    for (auto& claimer : claimers) {
        got.insert(slotFrom(*claimer));
    }
    EXPECT_EQ(got.count(-1), 5u) << "five claimers found every slot taken";
    std::set<int> distinct;
    for (int slot : got) {
        if (slot != -1) {
            EXPECT_TRUE(distinct.insert(slot).second) << "slot " << slot << " handed out twice";
        }
    }
    EXPECT_EQ(distinct, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    // Bits 0 to 15: the device slot and the 15 readers. The claimers still hold their slots here
    // because their stdin is open.
    EXPECT_EQ(loadSlotMask(*ring), 0xFFFFu);

    // Closing stdin lets a holding peer release its slot and exit, after which bit 0 alone
    // remains.
    for (auto& claimer : claimers) {
        claimer->closeStdin();
        EXPECT_EQ(claimer->waitExit(), 0);
    }
    EXPECT_EQ(loadSlotMask(*ring), 1u);
}

TEST(SharedRingProcesses, DeadHoldersSlotIsTakenOverAfter61SecondsNotAfter60) {
    PrivateRing ring("takeover");
    ASSERT_TRUE(ring);
    // Time is passed to the claim and stamp calls as a number of seconds, so the test moves the
    // clock without waiting.
    const std::uint16_t t0 = 1000;

    auto dead = startPeer({"claim", ring.name(), std::to_string(t0), "exit"});
    ASSERT_EQ(dead->readLine(), "ready");
    beatSharedAudioBuffer(*ring);
    const int deadSlot = slotFrom(*dead);
    ASSERT_EQ(deadSlot, 1);
    // The holder has ended without giving its slot back, so slot 1 stays marked as taken.
    ASSERT_EQ(dead->waitExit(), 0);

    // Fourteen living readers and the dead one fill all 15 reader slots, so a further claim can
    // succeed only by taking one over.
    std::vector<RingReader> alive;
    for (int i = 0; i < 14; ++i) {
        alive.push_back(claimReaderSlot(*ring, t0));
        ASSERT_TRUE(alive.back().holdsSlot());
    }
    // Moves the write position to 64 after the earlier claims, so that a takeover starting at the
    // present position can be told from one that kept the old position 0.
    const std::uint8_t audio[64] = {};
    writeSharedAudioBuffer(*ring, audio, sizeof audio);

    struct Step {
        std::uint16_t now;
        int expected;
    };
    // At 1060 the dead holder's stamp is 60 seconds old and the claim is refused; at 1061 it is 61
    // seconds old and slot 1 is handed over.
    for (const Step step : {Step{t0 + 60, -1}, Step{t0 + 61, deadSlot}}) {
        // The living are stamped with the same time before the claim. Without this their stamps
        // would age as well, and the claim could take one of their slots.
        for (RingReader& reader : alive) {
            ASSERT_TRUE(stampReaderSlot(*ring, reader, step.now)); // the living keep stamping
        }
        const RingReader claimed = claimReaderSlot(*ring, step.now);
        EXPECT_EQ(claimed.slot, step.expected) << "at t0 + " << step.now - t0 << " s";
        if (claimed.holdsSlot()) {
            EXPECT_EQ(claimed.cursor, sizeof audio) << "starts at the present write position";
            EXPECT_EQ(loadReadPos(*ring, claimed.slot), sizeof audio);
        }
    }
    // A takeover reuses a bit that was already set, so the mask is as full as before.
    EXPECT_EQ(loadSlotMask(*ring), 0xFFFFu);
}

} // namespace
} // namespace quavermint
