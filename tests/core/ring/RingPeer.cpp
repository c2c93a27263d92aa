// A process that writes or reads the shared audio ring for the multi-process tests. The stream is a
// ramp: the 4-byte sample at stream position p holds the number p / 4, so a reader can check every
// sample it gets against the position it got it from.
//
//   RingPeer writer  <ring> <samples> <seed> <slot,slot,...>   write the ramp in random chunks; the
//                    listed slots (the prompt readers) are never allowed to fall behind by more than
//                    half the capacity; prints "done <writePos>"
//   RingPeer prompt  <ring> <samples>   claim, print "slot N", read the whole ramp with no gap
//   RingPeer racer   <ring> <samples>   claim, print "slot N", read as fast as it can while the writer
//                    laps it; every sample it accepts must be right; prints "jumps K"
//   RingPeer sleeper <ring>             claim, print "slot N", stand still until a line arrives on
//                    standard input, then read to the write position; prints
//                    "jump <from> <to> <writePos> <count>"
//   RingPeer claim   <ring> <now> <hold|exit>   print "ready", spin until the ring's heartbeat word
//                    changes (the parent's starting gun, so every claimer goes at the same instant),
//                    claim with the given stamp and print "slot N"; "hold" keeps the slot until a
//                    line or the end of standard input, "exit" ends without releasing it
//
// Exit status 0 when everything checked out; 1 with a message on standard error otherwise.
#include "core/ring/RingReader.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quavermint;

constexpr std::size_t kSample = 4;
constexpr std::size_t kMaxChunkSamples = 2048;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "RingPeer[%d]: %s\n", static_cast<int>(::getpid()), why.c_str());
    std::exit(1);
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

SharedRingMapping mapRing(const char* name) {
    SharedRingMapping::Failure failure;
    SharedRingMapping ring = SharedRingMapping::open(name, &failure);
    if (!ring) {
        die(std::string("cannot map ring: ") + failure.step + " " + std::strerror(failure.error));
    }
    return ring;
}

RingReader claimOrDie(SharedAudioBuffer& ring, std::uint16_t now) {
    RingReader reader = claimReaderSlot(ring, now);
    if (!reader.holdsSlot()) {
        die("no reader slot");
    }
    say("slot " + std::to_string(reader.slot));
    return reader;
}

void waitForLine() {
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

// Checks every sample of `bytes` read from stream position `position` against the ramp.
void checkRamp(const std::vector<std::byte>& buffer, std::size_t bytes, std::uint64_t position) {
    for (std::size_t at = 0; at < bytes; at += kSample) {
        std::uint32_t value = 0;
        std::memcpy(&value, buffer.data() + at, kSample);
        const std::uint64_t expected = (position + at) / kSample;
        if (value != static_cast<std::uint32_t>(expected)) {
            die("sample at position " + std::to_string(position + at) + " holds " + std::to_string(value) +
                ", expected " + std::to_string(expected));
        }
    }
}

int runWriter(SharedAudioBuffer& ring, std::uint64_t samples, unsigned seed, const std::string& slots) {
    std::vector<int> throttled;
    std::stringstream list(slots);
    for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty()) {
            throttled.push_back(std::stoi(item));
        }
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> chunkSamples(1, kMaxChunkSamples);
    std::vector<std::uint32_t> chunk(kMaxChunkSamples);
    std::uint64_t next = 0;
    while (next < samples) {
        const std::size_t count = std::min<std::uint64_t>(chunkSamples(random), samples - next);
        // Flow control for the prompt readers only; a reader that is gone (its bit cleared) no
        // longer counts. The deadline only stops a broken test from hanging.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int slot : throttled) {
            while ((loadSlotMask(ring) & (1u << slot)) != 0 &&
                   loadWritePos(ring) - loadReadPos(ring, slot) + count * kSample > kRingDataBytes / 2) {
                if (std::chrono::steady_clock::now() > giveUp) {
                    die("prompt reader in slot " + std::to_string(slot) + " stopped reading");
                }
                ::sched_yield();
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            chunk[i] = static_cast<std::uint32_t>(next + i);
        }
        writeSharedAudioBuffer(ring, chunk.data(), count * kSample);
        next += count;
    }
    say("done " + std::to_string(loadWritePos(ring)));
    return 0;
}

int runPrompt(SharedAudioBuffer& ring, std::uint64_t samples) {
    RingReader reader = claimOrDie(ring, ringStampNow());
    std::vector<std::byte> buffer(8192);
    while (reader.cursor < samples * kSample) {
        const std::uint64_t from = reader.cursor;
        const RingRead read = readSharedAudioBuffer(ring, reader, buffer, kSample);
        if (read.lostBytes != 0 || read.restarted) {
            die("prompt reader lost " + std::to_string(read.lostBytes) + " bytes at " + std::to_string(from));
        }
        checkRamp(buffer, read.bytes, from);
        if (read.bytes == 0) {
            ::sched_yield();
        }
    }
    releaseReaderSlot(ring, reader);
    return 0;
}

int runRacer(SharedAudioBuffer& ring, std::uint64_t samples) {
    RingReader reader = claimOrDie(ring, ringStampNow());
    std::vector<std::byte> buffer(4096);
    std::uint64_t jumps = 0;
    while (reader.cursor < samples * kSample) {
        const std::uint64_t before = reader.cursor;
        const RingRead read = readSharedAudioBuffer(ring, reader, buffer, kSample);
        if (read.restarted) {
            die("racer saw a restart");
        }
        if (read.lostBytes != 0) {
            ++jumps;
        }
        if (reader.cursor != before + read.lostBytes + read.bytes) {
            die("cursor moved by more than was read and reported lost");
        }
        checkRamp(buffer, read.bytes, reader.cursor - read.bytes);
        if (read.bytes == 0) {
            ::sched_yield();
        }
    }
    releaseReaderSlot(ring, reader);
    say("jumps " + std::to_string(jumps));
    return 0;
}

int runSleeper(SharedAudioBuffer& ring) {
    RingReader reader = claimOrDie(ring, ringStampNow());
    waitForLine(); // the stand-still: the writer runs on meanwhile
    std::vector<std::byte> buffer(8192);
    std::uint64_t jumps = 0;
    std::string jump;
    for (;;) {
        const std::uint64_t before = reader.cursor;
        const std::uint64_t written = loadWritePos(ring);
        const RingRead read = readSharedAudioBuffer(ring, reader, buffer, kSample);
        if (read.lostBytes != 0) {
            ++jumps;
            jump = std::to_string(before) + " " + std::to_string(reader.cursor - read.bytes) + " " +
                   std::to_string(written);
        }
        checkRamp(buffer, read.bytes, reader.cursor - read.bytes);
        if (read.bytes == 0 && reader.cursor == loadWritePos(ring)) {
            break;
        }
    }
    releaseReaderSlot(ring, reader);
    say("jump " + jump + " " + std::to_string(jumps));
    return 0;
}

int runClaim(SharedAudioBuffer& ring, std::uint16_t now, const std::string& then) {
    const std::uint32_t gun = loadHeartbeat(ring);
    say("ready");
    while (loadHeartbeat(ring) == gun) {
        ::sched_yield();
    }
    RingReader reader = claimReaderSlot(ring, now);
    say("slot " + std::to_string(reader.slot));
    if (then == "exit") {
        std::_Exit(0); // a dead holder: the slot stays marked
    }
    waitForLine();
    releaseReaderSlot(ring, reader);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        die("usage: RingPeer <mode> <ring> ...");
    }
    const std::string mode = argv[1];
    SharedRingMapping ring = mapRing(argv[2]);
    if (mode == "writer" && argc == 6) {
        return runWriter(*ring, std::stoull(argv[3]), static_cast<unsigned>(std::stoul(argv[4])), argv[5]);
    }
    if (mode == "prompt" && argc == 4) {
        return runPrompt(*ring, std::stoull(argv[3]));
    }
    if (mode == "racer" && argc == 4) {
        return runRacer(*ring, std::stoull(argv[3]));
    }
    if (mode == "sleeper" && argc == 3) {
        return runSleeper(*ring);
    }
    if (mode == "claim" && argc == 5) {
        return runClaim(*ring, static_cast<std::uint16_t>(std::stoul(argv[3])), argv[4]);
    }
    die("bad arguments for mode " + mode);
}
