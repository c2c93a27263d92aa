/*
 * Walks the chunks of a RIFF or RF64 WAVE file and decides whether its structure holds together,
 * without reading the audio itself. One offset moves from chunk header to chunk header, and each
 * stated length is checked against the file size before the chunk's content is used. Format and
 * XML chunks go to their own checks, and the first failure rejects the file. Reads go through one
 * bounds-checked reader.
 */
#include "app/vst/takes/TakeFileCheck.h"

#include "core/util/XmlNesting.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <string_view>

namespace quavermint {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint32_t kPlainFormatBytes = 16;
constexpr std::uint32_t kExtensibleFormatBytes = 40;
constexpr std::uint32_t kDs64Bytes = 28;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

class ChunkFile {
public:
    explicit ChunkFile(const std::filesystem::path& file) : in(file, std::ios::binary) {
        std::error_code error;
        size = std::filesystem::file_size(file, error);
        // A size that cannot be determined fails the stream, so ok() reports it together with a
        // failed open.
        if (error) {
            in.setstate(std::ios::failbit);
        }
    }

    bool ok() const { return static_cast<bool>(in); }
    std::uint64_t bytes() const { return size; }

    bool read(std::uint64_t at, unsigned char* into, std::size_t count) {
        // Testing the offset first keeps size - at from wrapping below zero; comparing at + count
        // with the size could overflow instead.
        if (at > size || count > size - at) {
            return false;
        }
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
        return static_cast<bool>(in);
    }

private:
    std::ifstream in;
    std::uint64_t size = 0;
};

// The "fmt " chunk: a format JUCE reads, within the bounds above.
bool isSaneFormat(ChunkFile& file, std::uint64_t at, std::uint64_t length) {
    if (length < kPlainFormatBytes) {
        return false;
    }
    std::array<unsigned char, kExtensibleFormatBytes> fmt{};
    // A plain 16-byte chunk fills only the start of the array and the rest stays zero; bytes past
    // 40 are not read.
    const auto readable = static_cast<std::size_t>(std::min<std::uint64_t>(length, fmt.size()));
    if (!file.read(at, fmt.data(), readable)) {
        return false;
    }
    std::uint16_t format = le16(&fmt[0]);
    const std::uint16_t channels = le16(&fmt[2]);
    const std::uint32_t rate = le32(&fmt[4]);
    const std::uint16_t blockAlign = le16(&fmt[12]);
    const std::uint16_t bits = le16(&fmt[14]);
    if (format == kFormatExtensible) {
        if (length < kExtensibleFormatBytes) {
            return false;
        }
        format = static_cast<std::uint16_t>(le32(&fmt[24])); // the sub-format's first field
    }
    const bool pcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floating = format == kFormatFloat && (bits == 32 || bits == 64);
    // Block align is the number of bytes in one frame: 2 channels of 24 bits need 2 * 3 = 6.
    return (pcm || floating) && channels >= 1 && channels <= kTakeMaxChannels && rate >= kTakeMinRate &&
           rate <= kTakeMaxRate && blockAlign == channels * (bits / 8);
}

bool isShallowXml(ChunkFile& file, std::uint64_t at, std::uint64_t length) {
    // The limit is tested before the string is allocated, since the length is the file's own
    // claim.
    if (length > kTakeMaxXmlChunkBytes) {
        return false;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    return file.read(at, reinterpret_cast<unsigned char*>(text.data()), text.size()) &&
           util::plainXmlDepth(text, kTakeMaxXmlDepth).has_value();
}

} // namespace

bool isReadableTakeFile(const std::filesystem::path& path) {
    ChunkFile file(path);
    std::array<unsigned char, 12> head{};
    if (!file.ok() || !file.read(0, head.data(), head.size())) {
        return false;
    }
    const std::string_view riff(reinterpret_cast<const char*>(head.data()), 4);
    const bool rf64 = riff == "RF64";
    if ((riff != "RIFF" && !rf64) || std::string_view(reinterpret_cast<const char*>(&head[8]), 4) != "WAVE") {
        return false;
    }

    std::uint64_t at = head.size();
    std::uint64_t rf64DataBytes = 0;
    bool formatSeen = false;
    bool dataSeen = false;
    bool first = true;
    // Fewer than 8 bytes left cannot hold a chunk header, so the walk ends there and the two flags
    // decide.
    while (at + 8 <= file.bytes()) {
        std::array<unsigned char, 8> chunk{};
        if (!file.read(at, chunk.data(), chunk.size())) {
            return false;
        }
        const std::string_view id(reinterpret_cast<const char*>(chunk.data()), 4);
        std::uint64_t length = le32(&chunk[4]);
        at += chunk.size();
        // ds64 has to be the first chunk of an RF64 file, so its size is known by the time a data
        // chunk turns up. A zero there leaves the 32-bit length in force.
        if (id == "data" && rf64 && rf64DataBytes > 0) {
            length = rf64DataBytes; // JUCE's reader takes the size from ds64
        }
        // The loop condition keeps the offset within the file even after the 8 header bytes, so
        // the subtraction cannot wrap.
        if (length > file.bytes() - at) {
            return false;
        }
        if (rf64 && first) {
            std::array<unsigned char, kDs64Bytes> ds64{};
            if (id != "ds64" || length < kDs64Bytes || !file.read(at, ds64.data(), ds64.size())) {
                return false;
            }
            rf64DataBytes = le64(&ds64[8]);
        } else if (id == "fmt ") {
            if (formatSeen || !isSaneFormat(file, at, length)) {
                return false;
            }
            formatSeen = true;
        } else if (id == "data") {
            dataSeen = true;
        } else if ((id == "iXML" || id == "axml") && !isShallowXml(file, at, length)) {
            return false;
        }
        first = false;
        // Chunks are padded to an even length: one of 5 bytes takes up 6. The length was bounded
        // above, so the offset passes the end by one byte at most.
        at += length + (length & 1);
    }
    return formatSeen && dataSeen;
}

} // namespace quavermint
