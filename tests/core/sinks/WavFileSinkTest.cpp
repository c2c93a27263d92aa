/*
 * Runs WavFileSink against real files in a temporary folder and checks the bytes it leaves on
 * disk. Most tests build packets, push them between start() and stop(), then read the file back
 * and decode its 44-byte header with the little-endian helpers. The sizes in that header depend on
 * how much audio was written, so they are right only once the sink has been stopped or destroyed.
 * The last test makes writing fail by lowering the process's file size limit.
 */
#include "core/pipeline/QuavermintError.h"
#include "core/sinks/WavFileSink.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

// Returns an empty vector when the file cannot be opened. The tests assert the size before
// decoding because the helpers below index without a bounds check.
std::vector<std::uint8_t> readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian value: the bytes 24 2D 00 00 (hex) give 0x2D24 = 11556. The top byte is
// made unsigned before the shift, since a byte of 0x80 or more shifted by 24 would reach the sign
// bit of an int.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Returns the four characters of a chunk tag; at + 4 must not pass the end of the data.
std::string text(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at) + 4);
}

// The packet points into `bytes` without copying, so the vector must outlive its use. A temporary
// vector passed inside a push() call lasts until that call has returned, which is long enough only
// if the sink is finished with the data by then.
std::shared_ptr<MediaPacketSample> packetOf(const std::vector<std::uint8_t>& bytes)
{
    auto p = std::make_shared<MediaPacketSample>();
    p->timestamp = 1;
    p->data = bytes.data();
    p->size = bytes.size();
    return p;
}

TEST(WavFileSink, ThreePacketsOf3840BytesMakeAnExactCanonicalFile)
{
    test::TempDir dir("qm-wav");
    const fs::path path = dir / "take.wav";
    {
        test::LogLineCapture log;
        WavFileSink sink(path.string(), AudioDescription::float32(48000, 2));
        sink.start();
        std::vector<std::uint8_t> bytes(3840);
        // One buffer is refilled for each packet, so the values 1, 2 and 3 in the file show both
        // the order and that push() took the data before returning.
        for (int k = 0; k < 3; ++k) {
            std::fill(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(k + 1));
            sink.push(7, packetOf(bytes));
        }
        sink.push(0, packetOf({})); // empty packets are ignored
        sink.stop();
        EXPECT_EQ(log.count("WavFileSink opened: " + path.string() + " (48000Hz 2ch 32bit)", spdlog::level::info), 1);
        EXPECT_EQ(log.count("WavFileSink closed: " + path.string() + " (11520 bytes audio data)", spdlog::level::info),
                  1);
    }
    const auto b = readAll(path);
    // 44 header bytes + 3 x 3840 audio bytes = 11564.
    ASSERT_EQ(b.size(), 11'564u);
    EXPECT_EQ(text(b, 0), "RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and size: 11564 - 8 = 11556.
    EXPECT_EQ(u32(b, 4), 11'556u);
    EXPECT_EQ(text(b, 8), "WAVE");
    EXPECT_EQ(text(b, 12), "fmt ");
    EXPECT_EQ(u32(b, 16), 16u);
    EXPECT_EQ(u16(b, 20), 3) << "IEEE float";
    EXPECT_EQ(u16(b, 22), 2);
    EXPECT_EQ(u32(b, 24), 48'000u);
    // Bytes per second: 48000 frames of 2 channels x 4 bytes.
    EXPECT_EQ(u32(b, 28), 384'000u);
    EXPECT_EQ(u16(b, 32), 8);
    EXPECT_EQ(u16(b, 34), 32);
    EXPECT_EQ(text(b, 36), "data");
    EXPECT_EQ(u32(b, 40), 11'520u);
    EXPECT_EQ(b[44], 1);
    // First byte after the first packet, hence the second packet's fill value.
    EXPECT_EQ(b[44 + 3840], 2);
    EXPECT_EQ(b.back(), 3) << "packets in arrival order";
}

TEST(WavFileSink, Signed16GetsThePcmTag)
{
    test::TempDir dir("qm-wav");
    const fs::path path = dir / "pcm.wav";
    WavFileSink sink(path.string(), AudioDescription::pcm(44100, 2, 16, SampleFormat::SignedInt));
    sink.start();
    sink.stop();
    const auto b = readAll(path);
    // With no packet pushed, the file is the header alone.
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(u16(b, 20), 1);
    EXPECT_EQ(u16(b, 32), 4);
    // 44100 frames x 4 bytes, a frame being 2 channels of 2 bytes.
    EXPECT_EQ(u32(b, 28), 176'400u);
    EXPECT_EQ(u32(b, 4), 36u);
    EXPECT_EQ(u32(b, 40), 0u);
}

// The file must not appear before start(), so constructing, pushing and stopping without it leave
// the path untouched.
TEST(WavFileSink, NeverStartedIgnoresPushesAndWritesNothing)
{
    test::TempDir dir("qm-wav");
    const fs::path path = dir / "never.wav";
    {
        WavFileSink sink(path.string(), AudioDescription::float32(48000, 2));
        sink.push(0, packetOf(std::vector<std::uint8_t>(64, 1)));
        sink.stop();
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(WavFileSink, UnwritablePathThrowsFileError)
{
    test::TempDir dir("qm-wav");
    // The folder "missing" is not created, so opening a file inside it fails.
    const std::string path = (dir / "missing" / "x.wav").string();
    WavFileSink sink(path, AudioDescription::float32(48000, 2));
    try {
        sink.start();
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open WAV file: " + path);
    }
}

TEST(WavFileSink, DestructionPatchesAnOpenFile)
{
    test::TempDir dir("qm-wav");
    const fs::path path = dir / "open.wav";
    {
        WavFileSink sink(path.string(), AudioDescription::float32(48000, 1));
        sink.start();
        sink.push(0, packetOf(std::vector<std::uint8_t>(400, 9)));
    }
    // Read after the scope ends, because it is the destructor that has to complete the header
    // here: 400 data bytes and 400 + 36 = 436.
    const auto b = readAll(path);
    ASSERT_EQ(b.size(), 444u);
    EXPECT_EQ(u32(b, 4), 436u);
    EXPECT_EQ(u32(b, 40), 400u);
}

// The file may not grow past a limit: the second packet is cut short, the third cannot be written.
TEST(WavFileSink, WriteFailureIsReportedOnceAndTheHeaderMatchesTheFile)
{
    test::TempDir dir("qm-wav");
    const fs::path path = dir / "full.wav";
    WavFileSink sink(path.string(), AudioDescription::float32(48000, 2));
    std::vector<int> codes;
    sink.setErrorCallback([&](IMediaFilter* filter, const MediaFilterError& error) {
        EXPECT_EQ(filter, static_cast<IMediaFilter*>(&sink));
        codes.push_back(error.code);
    });
    sink.start();

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. While it is ignored,
    // the write fails with an error the sink can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // The file may reach 3984 bytes. Of the second packet 100 bytes fit, which is 12 whole frames
    // of 8 bytes and 4 bytes over, so 3840 + 96 = 3936 bytes of audio count.
    limited.rlim_cur = 44 + 3840 + 100; // room for one packet and 100 bytes of the next
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    {
        test::LogLineCapture log;
        const std::vector<std::uint8_t> bytes(3840, 5);
        sink.push(0, packetOf(bytes));
        sink.push(0, packetOf(bytes));
        sink.push(0, packetOf(bytes));
        // Two of the three pushes fail, yet one log line and one error callback are expected.
        EXPECT_EQ(log.count("WavFileSink: writing " + path.string() + " failed after 3936 bytes of audio",
                            spdlog::level::err),
                  1);
    }
    // The limit applies to the whole process, so it is lifted before the sink is stopped and later
    // tests write files.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    sink.stop();

    EXPECT_EQ(codes, std::vector<int>{MediaFilterError::kSinkWriteFailed});
    const auto b = readAll(path);
    ASSERT_EQ(b.size(), 44u + 3840u + 96u) << "cut back to whole frames";
    EXPECT_EQ(u32(b, 40), 3936u);
    EXPECT_EQ(u32(b, 4), 3936u + 36u);
}

} // namespace
} // namespace quavermint
