// Which files of the takes folder JUCE's WAV reader may read: headers within sane bounds, every
// chunk inside the file, and only shallow plain XML in iXML and aXML chunks.
#include "app/vst/takes/TakeFileCheck.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace quavermint {
namespace {

// RIFF numbers are little-endian, so the low byte goes first. Bits above the sixteenth are
// dropped.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first too: 0x12345678 is written as 78 56 34 12.
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The declared size is written as given, even if the body has another length, so a case can state
// a false size. An odd body gets a pad byte that the size does not count, because RIFF chunks
// start at even offsets.
std::string chunk(const std::string& id, const std::string& body, std::uint32_t declared) {
    std::string out = id;
    put32(out, declared);
    out += body;
    if (body.size() % 2 == 1) {
        out += '\0';
    }
    return out;
}

std::string chunk(const std::string& id, const std::string& body) {
    return chunk(id, body, static_cast<std::uint32_t>(body.size()));
}

// A WAV file as a take's header describes it; each field can be spoilt.
struct Wav {
    std::uint16_t format = 0xFFFE; // JUCE writes 24-bit takes as WAVE_FORMAT_EXTENSIBLE
    std::uint32_t channels = 2;
    std::uint32_t rate = 48000;
    std::uint32_t bits = 24;
    // Channels times bytes per sample, 2 x 3 = 6. It is not derived from the other fields, so a
    // case that changes channels or bits must set it too, or the mismatch alone would have the
    // file refused.
    std::uint32_t blockAlign = 6;
    std::uint32_t subFormat = 1; // PCM
    // 600 bytes are 100 frames of 6 bytes.
    std::string dataBytes = std::string(600, '\0');
    std::string extraChunks;     // before the data chunk
    bool withFormat = true;
    bool withData = true;
    std::uint32_t dataDeclared = 0; // 0: the data's real size
    std::string riff = "RIFF";

    // The file header takes 12 bytes ("RIFF", size, "WAVE") and the format chunk follows directly.
    // Tests below cut and insert at offset 12, so this order must hold.
    std::string bytes() const {
        std::string fmt;
        put16(fmt, format);
        put16(fmt, channels);
        put32(fmt, rate);
        put32(fmt, rate * blockAlign);
        put16(fmt, blockAlign);
        put16(fmt, bits);
        // Only the extensible format has this tail of 22 bytes after its length field: 2 for the
        // valid bits, 4 for the speaker mask and 16 for the sub-format. That makes a body of 40
        // bytes instead of 16.
        if (format == 0xFFFE) {
            put16(fmt, 22);
            put16(fmt, bits);
            put32(fmt, 3); // front left and right
            put32(fmt, subFormat);
            // The length has to be given, because the text starts with a zero byte and would
            // otherwise be taken as empty.
            fmt += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
        }
        std::string body = "WAVE";
        if (withFormat) {
            body += chunk("fmt ", fmt);
        }
        body += extraChunks;
        if (withData) {
            body += chunk("data", dataBytes, dataDeclared != 0 ? dataDeclared : static_cast<std::uint32_t>(dataBytes.size()));
        }
        std::string out = riff;
        // The size counts from "WAVE" onwards and follows the real body, so a case with a false
        // chunk size still has a correct outer size.
        put32(out, static_cast<std::uint32_t>(body.size()));
        return out + body;
    }
};

// The tags are balanced and sit inside one root element, so depth is the only thing a reader can
// object to.
std::string nestedXml(int levels) {
    std::string out = "<BWFXML>";
    for (int i = 0; i < levels; ++i) {
        out += "<a>";
    }
    for (int i = 0; i < levels; ++i) {
        out += "</a>";
    }
    return out + "</BWFXML>";
}

struct FileCase {
    const char* why;
    // Changes a default Wav, which is itself accepted, so a refusal is due to what the case sets.
    std::function<void(Wav&)> spoil;
    bool readable;
};

class TakeFileHeader : public testing::TestWithParam<FileCase> {};

TEST_P(TakeFileHeader, IsReadOnlyWithinSaneBounds) {
    const FileCase& c = GetParam();
    test::TempDir dir{"qm-take-check"};
    Wav wav;
    c.spoil(wav);
    const auto file = dir / "take.wav";
    // The temporary stream is closed at the end of this statement, so the check sees the whole
    // file.
    std::ofstream(file, std::ios::binary) << wav.bytes();
    EXPECT_EQ(isReadableTakeFile(file), c.readable) << c.why;
}

// Where one limit is tested the other fields still agree: 17 channels come with a block align of
// 17 x 3 = 51, so only the count is wrong. The second format chunk is cut from a default file, 48
// bytes from offset 12: 8 of chunk header and 40 of body. The JUNK chunk's body starts at 12 + 48
// + 8 = 68, and 68 + 0xFFFFFFF0 wraps to 52 in 32 bits, so its end must be worked out in a wider
// type.
INSTANTIATE_TEST_SUITE_P(
    Headers, TakeFileHeader,
    testing::Values(
        FileCase{"a take as the recorder writes it", [](Wav&) {}, true},
        FileCase{"16-bit mono PCM", [](Wav& w) { w.format = 1; w.channels = 1; w.bits = 16; w.blockAlign = 2; }, true},
        FileCase{"32-bit float stereo", [](Wav& w) { w.format = 3; w.bits = 32; w.blockAlign = 8; }, true},
        FileCase{"16 channels", [](Wav& w) { w.channels = 16; w.blockAlign = 48; }, true},
        FileCase{"a shallow iXML chunk", [](Wav& w) { w.extraChunks = chunk("iXML", nestedXml(10)); }, true},
        FileCase{"a LIST chunk", [](Wav& w) { w.extraChunks = chunk("LIST", std::string("INFOINAM\x04\0\0\0name", 16)); }, true},
        FileCase{"53,506 channels with a block align of 210",
                 [](Wav& w) { w.format = 1; w.channels = 53506; w.bits = 16; w.blockAlign = 210; }, false},
        FileCase{"no channels", [](Wav& w) { w.channels = 0; w.blockAlign = 0; }, false},
        FileCase{"17 channels", [](Wav& w) { w.channels = 17; w.blockAlign = 51; }, false},
        FileCase{"a block align that does not match", [](Wav& w) { w.blockAlign = 4; }, false},
        FileCase{"a rate of 0", [](Wav& w) { w.rate = 0; }, false},
        FileCase{"7999 Hz", [](Wav& w) { w.rate = 7999; }, false},
        FileCase{"384001 Hz", [](Wav& w) { w.rate = 384001; }, false},
        FileCase{"12-bit samples", [](Wav& w) { w.bits = 12; w.blockAlign = 3; }, false},
        FileCase{"a compressed format", [](Wav& w) { w.format = 2; w.bits = 4; w.blockAlign = 1; }, false},
        FileCase{"an extensible format of another kind", [](Wav& w) { w.subFormat = 0x674F; }, false},
        FileCase{"no format chunk", [](Wav& w) { w.withFormat = false; }, false},
        FileCase{"two format chunks", [](Wav& w) { w.extraChunks = Wav{}.bytes().substr(12, 48); }, false},
        FileCase{"no data chunk", [](Wav& w) { w.withData = false; }, false},
        FileCase{"a data chunk longer than the file", [](Wav& w) { w.dataDeclared = 0x7FFFFFF0; }, false},
        FileCase{"a chunk longer than the file", [](Wav& w) { w.extraChunks = chunk("JUNK", "", 0xFFFFFFF0); }, false},
        FileCase{"an iXML chunk nested 100,000 deep", [](Wav& w) { w.extraChunks = chunk("iXML", nestedXml(100000)); }, false},
        FileCase{"an aXML chunk nested 40 deep", [](Wav& w) { w.extraChunks = chunk("axml", nestedXml(40)); }, false},
        FileCase{"an iXML chunk with a DOCTYPE",
                 [](Wav& w) { w.extraChunks = chunk("iXML", "<!DOCTYPE x [<!ENTITY e \"<a>\">]><x>&e;</x>"); }, false},
        FileCase{"not RIFF", [](Wav& w) { w.riff = "RIFX"; }, false},
        FileCase{"RF64 without its ds64 chunk", [](Wav& w) { w.riff = "RF64"; }, false}));

TEST(TakeFileHeader, RF64WithItsSizesIsRead) {
    test::TempDir dir{"qm-take-check"};
    Wav wav;
    wav.riff = "RF64";
    // Seven 32-bit values make a body of 28 bytes, 36 with the chunk header. The first six form
    // three 64-bit numbers, low half first.
    std::string ds64;
    put32(ds64, 0);
    put32(ds64, 0); // RIFF size (unused here)
    put32(ds64, 600);
    put32(ds64, 0); // the data's size
    put32(ds64, 0);
    put32(ds64, 0); // sample count
    put32(ds64, 0); // table length
    std::string bytes = wav.bytes();
    bytes.insert(12, chunk("ds64", ds64));
    const std::string marker = "data";
    // The search starts behind the inserted chunk, 12 + 36, and finds the data chunk's header.
    const std::size_t data = bytes.find(marker, 12 + 36);
    ASSERT_NE(data, std::string::npos);
    bytes.replace(data + 4, 4, std::string("\xFF\xFF\xFF\xFF", 4)); // the size is in ds64
    std::ofstream(dir / "long.wav", std::ios::binary) << bytes;
    EXPECT_TRUE(isReadableTakeFile(dir / "long.wav"));

    // Offset 28 skips the file header, the ds64 chunk header and the 8-byte RIFF size, and lands
    // on the low half of the data size. The four bytes read as 0x40000000.
    bytes.replace(12 + 8 + 8, 4, std::string("\x00\x00\x00\x40", 4)); // data size 1 GB: past the file
    std::ofstream(dir / "cut.wav", std::ios::binary) << bytes;
    EXPECT_FALSE(isReadableTakeFile(dir / "cut.wav"));
}

// Each of these must give false and not an exception: no file, no bytes, a header cut short, and a
// path that is no file at all.
TEST(TakeFileHeader, MissingShortOrEmptyFilesAreNotRead) {
    test::TempDir dir{"qm-take-check"};
    EXPECT_FALSE(isReadableTakeFile(dir / "gone.wav"));
    std::ofstream(dir / "empty.wav", std::ios::binary).flush();
    EXPECT_FALSE(isReadableTakeFile(dir / "empty.wav"));
    std::ofstream(dir / "short.wav", std::ios::binary) << "RIFF\x10\0\0\0WAV";
    EXPECT_FALSE(isReadableTakeFile(dir / "short.wav"));
    EXPECT_FALSE(isReadableTakeFile(dir.path())) << "a folder";
}

} // namespace
} // namespace quavermint
