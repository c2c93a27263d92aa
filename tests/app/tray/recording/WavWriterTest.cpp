/*
 * Writes short takes into temporary folders and checks the resulting WAV files byte by byte. Most
 * tests open a writer, hand it float samples, close it and read the file back. Others read the
 * file while the writer is still open, to see what has reached the disk and what is still gathered
 * in memory. The failure tests make the folder, the file size or the disk refuse the audio, then
 * check that the errors are reported and that the header matches the data kept.
 */
#include "app/tray/recording/WavWriter.h"

#include "support/LogLineCapture.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quavermint {

// Puts a writer just below the size limit without writing gigabytes.
struct WavWriterTestAccess {
    // Changes only the count, not the file, so the header and file size no longer agree with it.
    // Tests that use this check the writer's own figures and do not read the file.
    static void seedDataBytes(WavWriter& writer, std::uint32_t bytes) { writer.writtenBytes = bytes; }
};

namespace {

std::vector<std::uint8_t> readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector. Callers therefore check the size before
    // they index into the bytes.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // The top byte is made unsigned before the shift: as a plain int, a byte of 0x80 or more moved
    // up by 24 bits would run into the sign bit.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t u16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::string tag(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

juce::File fileAt(const std::filesystem::path& path)
{
    return juce::File(juce::String(path.string()));
}

struct FormatCase {
    const char* why;
    int bits;
    std::uint32_t channels;
    // In a WAV header 3 stands for IEEE float and 1 for PCM.
    std::uint16_t formatTag;
    // Bytes in one frame, which is channels times bits / 8: six channels at 16 bits give 12.
    std::uint16_t blockAlign;
};

class WavHeaderLayout : public testing::TestWithParam<FormatCase> {};

TEST_P(WavHeaderLayout, HeaderDescribesTheFormatAndTheFinalSizes)
{
    const FormatCase& c = GetParam();
    test::TempDir dir;
    const auto path = dir / "take.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(path), 44100, c.channels, c.bits));
    const std::vector<float> samples(c.channels * 10, 0.25f);
    writer.writeFloat(samples.data(), samples.size());
    ASSERT_TRUE(writer.close());

    const auto bytes = readAll(path);
    // Ten frames were written, so 24-bit stereo gives 10 * 6 = 60 data bytes and a file of 104.
    const std::uint32_t dataBytes = 10u * c.blockAlign;
    ASSERT_EQ(bytes.size(), 44u + dataBytes) << c.why;
    EXPECT_EQ(tag(bytes, 0), "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so of the 44 header bytes 36 count.
    EXPECT_EQ(u32(bytes, 4), dataBytes + 36) << c.why;
    EXPECT_EQ(tag(bytes, 8), "WAVE");
    EXPECT_EQ(tag(bytes, 12), "fmt ");
    EXPECT_EQ(u32(bytes, 16), 16u);
    EXPECT_EQ(u16(bytes, 20), c.formatTag) << c.why;
    EXPECT_EQ(u16(bytes, 22), c.channels);
    EXPECT_EQ(u32(bytes, 24), 44100u);
    // Bytes per second: 44100 * 6 = 264600 for 24-bit stereo.
    EXPECT_EQ(u32(bytes, 28), 44100u * c.blockAlign) << c.why;
    EXPECT_EQ(u16(bytes, 32), c.blockAlign) << c.why;
    EXPECT_EQ(u16(bytes, 34), c.bits);
    EXPECT_EQ(tag(bytes, 36), "data");
    EXPECT_EQ(u32(bytes, 40), dataBytes) << c.why;
    EXPECT_EQ(writer.dataBytes(), dataBytes);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavHeaderLayout, testing::Values(
    FormatCase{"32-bit stereo is IEEE float, 8 bytes a frame", 32, 2, 3, 8},
    FormatCase{"32-bit mono", 32, 1, 3, 4},
    FormatCase{"24-bit stereo is PCM, 6 bytes a frame", 24, 2, 1, 6},
    FormatCase{"16-bit stereo is PCM, 4 bytes a frame", 16, 2, 1, 4},
    FormatCase{"16-bit six channels", 16, 6, 1, 12}));

struct SampleCase {
    const char* why;
    float sample;
    std::int32_t pcm24;
    std::int16_t pcm16;
};

class PcmConversion : public testing::TestWithParam<SampleCase> {};

TEST_P(PcmConversion, ClampsScalesAndTruncatesTowardZero)
{
    const SampleCase& c = GetParam();
    EXPECT_EQ(toPcm24(c.sample), c.pcm24) << c.why;
    EXPECT_EQ(toPcm16(c.sample), c.pcm16) << c.why;
}

// Samples are scaled by 8388607 or 32767, so both signs reach the same magnitude and the lowest
// integer value, such as -32768, does not occur. At 24 bits 0.5 becomes 4194303.5 and is cut to
// 4194303. NaN needs care of its own, since converting it to an integer is undefined in C++.
INSTANTIATE_TEST_SUITE_P(Values, PcmConversion, testing::Values(
    SampleCase{"silence", 0.0f, 0, 0},
    SampleCase{"half scale truncates 16383.5 to 16383", 0.5f, 4194303, 16383},
    SampleCase{"negative half truncates toward zero", -0.5f, -4194303, -16383},
    SampleCase{"full scale", 1.0f, 8388607, 32767},
    SampleCase{"negative full scale is symmetric", -1.0f, -8388607, -32767},
    SampleCase{"above full scale clips", 1.5f, 8388607, 32767},
    SampleCase{"below negative full scale clips", -7.0f, -8388607, -32767},
    SampleCase{"NaN writes silence", std::numeric_limits<float>::quiet_NaN(), 0, 0}));

TEST(WavWriter, WritesSamplesLittleEndianAtEachDepth)
{
    test::TempDir dir;
    const std::vector<float> samples{0.5f, -1.5f};
    struct Expected {
        int bits;
        std::vector<std::uint8_t> data;
    };
    const float half = 0.5f;
    const float overRange = -1.5f;
    std::vector<std::uint8_t> floatBytes(8);
    // The floats are copied as they lie in memory, so this expectation assumes a little-endian
    // machine.
    std::memcpy(floatBytes.data(), &half, 4);
    std::memcpy(floatBytes.data() + 4, &overRange, 4); // unchanged at 32 bits, no clamping
    // The low byte comes first: 4194303 is 0x3fffff and gives ff ff 3f, while -8388607 is 0x800001
    // in 24 bits and gives 01 00 80.
    for (const Expected& e : {Expected{32, floatBytes},
                              Expected{24, {0xff, 0xff, 0x3f, 0x01, 0x00, 0x80}}, // 4194303, -8388607
                              Expected{16, {0xff, 0x3f, 0x01, 0x80}}}) {          // 16383, -32767
        const auto path = dir / ("take" + std::to_string(e.bits) + ".wav");
        WavWriter writer;
        ASSERT_TRUE(writer.open(fileAt(path), 48000, 2, e.bits));
        writer.writeFloat(samples.data(), samples.size());
        ASSERT_TRUE(writer.close());
        const auto bytes = readAll(path);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()), e.data) << e.bits << " bits";
    }
}

TEST(WavWriter, EmptyTakeHasZeroDataAndRiffSize36)
{
    test::TempDir dir;
    const auto path = dir / "empty.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(path), 48000, 2, 24));
    ASSERT_TRUE(writer.close());

    const auto bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32(bytes, 4), 36u);
    EXPECT_EQ(u32(bytes, 40), 0u);
    // With no samples handed in, the peak is zero.
    EXPECT_EQ(writer.peak(), 0.0f);
}

// A same-second clash with an earlier take: the earlier take stays whole, the new one gets a name
// of its own.
TEST(WavWriter, AnExistingFileIsNeverTouchedAndTheTakeGetsTheNextName)
{
    test::TempDir dir;
    const auto path = dir / "take.wav";
    // The temporary stream closes at the end of this statement, so the earlier take is complete on
    // disk before the writer opens.
    std::ofstream(path) << std::string(10000, 'x');
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(path), 48000, 1, 16));
    // The name can differ from the one asked for, so code that needs the path afterwards has to
    // take it from the writer.
    EXPECT_EQ(writer.file(), fileAt(dir / "take-2.wav"));
    const float sample = 0.0f;
    writer.writeFloat(&sample, 1);
    ASSERT_TRUE(writer.close());

    EXPECT_EQ(readAll(path), std::vector<std::uint8_t>(10000, 'x'));
    const auto bytes = readAll(dir / "take-2.wav");
    // The 44 header bytes plus one 16-bit mono sample.
    ASSERT_EQ(bytes.size(), 46u);
    EXPECT_EQ(tag(bytes, 0), "RIFF");
}

// From the moment it opens, the file is a WAV file a player takes: an empty take.
TEST(WavWriter, TheHeaderIsValidFromTheOpen)
{
    test::TempDir dir;
    const auto path = dir / "take.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(path), 44100, 2, 24));

    // Read while the writer is still open, with neither a checkpoint nor a close before it.
    const auto bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 44u);
    const auto expected = wavHeader(0, 44100, 2, 24);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
    // Literal values as well, because comparing with wavHeader alone would miss a mistake inside
    // wavHeader.
    EXPECT_EQ(u32(bytes, 4), 36u);
    EXPECT_EQ(u16(bytes, 22), 2u);
}

// A checkpoint writes out what the writer gathered and brings the header up to date, so a take
// whose process is killed afterwards plays up to here.
TEST(WavWriter, ACheckpointLeavesAFileThatPlaysUpToIt)
{
    test::TempDir dir;
    const auto path = dir / "take.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(path), 48000, 2, 32));
    const std::vector<float> block(2 * 480, 0.25f); // 3840 bytes: still gathered, not yet in the file
    writer.writeFloat(block.data(), block.size());
    EXPECT_EQ(readAll(path).size(), 44u);

    ASSERT_TRUE(writer.checkpoint());
    auto bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 44u + 3840u);
    EXPECT_EQ(u32(bytes, 40), 3840u);
    EXPECT_EQ(u32(bytes, 4), 3840u + 36u);

    // The header update must leave the writing position at the end of the data. Otherwise this
    // block would land on earlier bytes and the file would not reach 44 + 7680.
    writer.writeFloat(block.data(), block.size());
    ASSERT_TRUE(writer.checkpoint());
    bytes = readAll(path);
    EXPECT_EQ(u32(bytes, 40), 7680u);
    EXPECT_EQ(bytes.size(), 44u + 7680u);
    EXPECT_TRUE(writer.close());
}

TEST(WavWriter, TheTakeIsTheUsersAloneWhateverTheUmask)
{
    test::TempDir dir;
    // A umask of 0 takes no permissions away, so the owner-only mode must come from the writer
    // itself.
    const mode_t previous = ::umask(0);
    WavWriter writer;
    // Kept in a variable because a failed ASSERT returns at once, which would leave the whole
    // process with the changed umask.
    const bool opened = writer.open(fileAt(dir / "take.wav"), 48000, 2, 32);
    ::umask(previous);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::filesystem::status(dir / "take.wav").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(WavWriter, PeakIsTheLargestMagnitudeHandedIn)
{
    // The peak is read from the floats before conversion: -0.7 counts as 0.7, and 1.25 stays 1.25
    // although 16-bit samples clip at full scale. It is up to date after each write, without a
    // close.
    test::TempDir dir;
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(dir / "take.wav"), 48000, 2, 16));
    const std::vector<float> first{0.1f, -0.7f};
    const std::vector<float> second{1.25f, 0.2f}; // beyond full scale counts too
    writer.writeFloat(first.data(), first.size());
    EXPECT_FLOAT_EQ(writer.peak(), 0.7f);
    writer.writeFloat(second.data(), second.size());
    EXPECT_FLOAT_EQ(writer.peak(), 1.25f);
}

TEST(WavWriter, OpenFailureSaysWhy)
{
    test::TempDir dir;
    WavWriter writer;

    // The writer does not create the missing folder.
    EXPECT_FALSE(writer.open(fileAt(dir / "missing" / "take.wav"), 48000, 2, 32));

    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(writer.failureErrno(), ENOENT);
    EXPECT_FALSE(writer.failureReason().isEmpty());
    EXPECT_FALSE(writer.parentExists());
    const float sample = 0.5f;
    writer.writeFloat(&sample, 1); // no stream: nothing happens
    EXPECT_EQ(writer.dataBytes(), 0u);
    // Closing a writer that never opened counts as success, so a true result here does not mean
    // that a file exists.
    EXPECT_TRUE(writer.close());
}

TEST(WavWriter, OpenFailureInAReadOnlyFolderSaysItIsNotWritable)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    test::TempDir dir;
    // The folder can still be entered and listed, but no file can be created in it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    WavWriter writer;

    EXPECT_FALSE(writer.open(fileAt(dir / "take.wav"), 48000, 2, 32));

    // The folder is writable again before the checks run, so parentWritable must report what was
    // found when the open failed, not look afresh.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(writer.failureErrno(), EACCES);
    EXPECT_TRUE(writer.parentExists());
    EXPECT_FALSE(writer.parentWritable());
}

// The RIFF size field holds data + 36 in 32 bits, so the data stops short of 2^32 - 36 bytes.
TEST(WavWriter, RefusesABlockThatWouldOverflowTheRiffSizeAndKeepsWritingSmallerOnes)
{
    test::LogLineCapture log;
    test::TempDir dir;
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(dir / "take.wav"), 48000, 1, 32));
    // The seed leaves exactly 8 bytes, so three floats do not fit and two do.
    const std::uint32_t nearLimit = static_cast<std::uint32_t>(WavWriter::kMaxDataBytes - 8); // room for two floats
    WavWriterTestAccess::seedDataBytes(writer, nearLimit);

    const std::vector<float> three{0.1f, 0.2f, 0.9f};
    writer.writeFloat(three.data(), three.size()); // 12 bytes: would pass the limit
    // A second refusal must not log again: the warning below is counted once.
    writer.writeFloat(three.data(), three.size());
    EXPECT_TRUE(writer.limitReached());
    EXPECT_EQ(writer.dataBytes(), nearLimit);
    EXPECT_FLOAT_EQ(writer.peak(), 0.9f) << "a dropped block still counts for the peak";
    EXPECT_EQ(log.count("reached the 4 GB WAV data limit", spdlog::level::warn), 1);

    // A refused block does not end the writing. These 8 bytes bring the count to the limit itself,
    // which is still allowed.
    writer.writeFloat(three.data(), 2); // 8 bytes: exactly fits
    EXPECT_EQ(writer.dataBytes(), 0xffffffffu - 36);
    // Reaching the size limit is kept apart from a failed write.
    EXPECT_FALSE(writer.writeFailed());
    writer.writeFloat(three.data(), 1);
    EXPECT_EQ(writer.dataBytes(), 0xffffffffu - 36);
    EXPECT_EQ(log.count("reached the 4 GB WAV data limit"), 1);
}

TEST(WavWriter, SizeLimitCountsBytesNotSamplesAtIntegerDepths)
{
    test::TempDir dir;
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(dir / "take.wav"), 48000, 2, 24));
    // Six bytes are left, which is two 24-bit samples. Counting samples would let three through,
    // and counting 4 bytes for each float would refuse the two that fit.
    const auto seeded = static_cast<std::uint32_t>(WavWriter::kMaxDataBytes - 6);
    WavWriterTestAccess::seedDataBytes(writer, seeded);
    const std::vector<float> frame{0.1f, 0.1f, 0.1f};

    writer.writeFloat(frame.data(), 3); // 9 bytes
    EXPECT_TRUE(writer.limitReached());
    writer.writeFloat(frame.data(), 2); // 6 bytes
    EXPECT_EQ(writer.dataBytes(), seeded + 6);
}

// Files of this process may not grow beyond `bytes` for the object's lifetime; a write past the
// limit fails (EFBIG) or comes up short, as on a full disk.
class ScopedFileSizeLimit final {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit
        // fails with EFBIG instead, so this comes before the limit is set.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, since a process without
        // privileges could not raise it again in the destructor.
        rlimit limit{bytes, previous.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        // The limit goes back first, so the signal is still ignored for as long as the low limit
        // applies.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    // A copy would restore the process-wide settings a second time, perhaps while another limit is
    // in force.
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

// Samples still gathered when the take closes are written out then; when they do not all reach
// the file, the take is a write failure, not a good one, and keeps the whole frames that did.
TEST(WavWriter, AudioLostWhileClosingIsAWriteFailure)
{
    test::TempDir dir;
    const auto path = dir / "take.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(path), 48000, 2, 32));
    const std::vector<float> block(500, 0.25f); // 2000 bytes: still gathered
    writer.writeFloat(block.data(), block.size());
    EXPECT_FALSE(writer.writeFailed());
    {
        // The limit covers the whole file: 1000 - 44 leaves 956 bytes for audio. That is 119.5
        // frames of 8 bytes, so the half frame is dropped and 952 remain.
        const ScopedFileSizeLimit limit(1000);
        // The gathered samples reach the file only in this call, so its result is the first sign
        // of the loss. The header can still be corrected, as it lies within the first 1000 bytes.
        EXPECT_FALSE(writer.close());
    }
    EXPECT_TRUE(writer.writeFailed());
    EXPECT_EQ(writer.writeErrno(), EFBIG);
    const auto bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 44u + 952u) << "956 bytes reached the file: 119 whole frames of 8";
    EXPECT_EQ(u32(bytes, 40), 952u);
    EXPECT_EQ(writer.dataBytes(), 952u);
}

// The first failed write ends the writing: the file keeps the whole frames that reached it, with a
// header that says so, and nothing is written after the failure.
TEST(WavWriter, TheFirstFailedWriteEndsTheWritingAndTheFileKeepsWholeFrames)
{
    test::TempDir dir;
    const auto path = dir / "take.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(path), 48000, 2, 24));
    {
        // The limit leaves 956 bytes for audio. At 6 bytes a frame that holds 159 whole frames,
        // 954 bytes, and the 2 bytes left over are dropped.
        const ScopedFileSizeLimit limit(1000);
        const std::vector<float> block(8000, 0.25f); // 24000 bytes: more than is gathered at once
        writer.writeFloat(block.data(), block.size());
        EXPECT_TRUE(writer.writeFailed());
        EXPECT_EQ(writer.writeErrno(), EFBIG);
        EXPECT_FALSE(writer.checkpoint());
    }
    const std::vector<float> later(600, 0.5f);
    writer.writeFloat(later.data(), later.size()); // room again, but the take's writing has ended
    // The limit is gone by now, so this result comes from the earlier failure, which the writer
    // remembers.
    EXPECT_FALSE(writer.close());

    const auto bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 44u + 954u) << "956 bytes reached the file: 159 whole frames of 6";
    EXPECT_EQ(u32(bytes, 40), 954u);
    EXPECT_EQ(u32(bytes, 4), 954u + 36u);
    EXPECT_EQ(writer.dataBytes(), 954u);
}

// A real full disk: a small tmpfs fills up part-way through a buffer.
TEST(WavWriter, AFullDiskLeavesAPlayableTakeOfWholeFrames)
{
    test::SmallTmpfs disk(64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const auto path = disk / "take.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.open(fileAt(path), 48000, 2, 16));
    const std::vector<float> block(2 * 1000, 0.25f);
    // One hundred blocks of 4000 bytes are far more than the 64 KiB disk holds, so a write must
    // fail before the loop ends. The bound keeps the test from running forever if no failure is
    // reported.
    for (int i = 0; i < 100 && !writer.writeFailed(); ++i) {
        writer.writeFloat(block.data(), block.size());
    }
    ASSERT_TRUE(writer.writeFailed());
    EXPECT_EQ(writer.writeErrno(), ENOSPC);
    EXPECT_FALSE(writer.close());

    const auto bytes = readAll(path);
    // Only a lower bound is checked, because the exact number of bytes that fit depends on the
    // file system.
    ASSERT_GT(bytes.size(), 44u + 40000u) << "most of the disk holds the take";
    EXPECT_EQ((bytes.size() - 44) % 4, 0u) << "whole frames only";
    EXPECT_EQ(u32(bytes, 40), bytes.size() - 44);
    // The whole file except its first 8 bytes, so the header matches the shortened file and not
    // the audio handed in.
    EXPECT_EQ(u32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(tag(bytes, 36), "data");
}

TEST(WavWriter, OtherDepthsWriteNoSamples)
{
    test::TempDir dir;
    WavWriter writer;
    // Opening at 8 bits succeeds, so success here does not promise that samples will be stored.
    // The peak still follows what is handed in.
    ASSERT_TRUE(writer.open(fileAt(dir / "take.wav"), 48000, 2, 8));
    const std::vector<float> block(4, 0.5f);
    writer.writeFloat(block.data(), block.size());
    EXPECT_EQ(writer.dataBytes(), 0u);
    EXPECT_FLOAT_EQ(writer.peak(), 0.5f);
}

} // namespace
} // namespace quavermint
