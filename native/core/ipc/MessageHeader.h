#pragma once

// The 16-byte header in front of every control-protocol message, and the size limits of a message.
// All records of the protocol are little-endian; this build only targets little-endian machines.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace quavermint::ipc {

static_assert(std::endian::native == std::endian::little, "the control protocol is little-endian");

// "QMIP" read as a little-endian word: the bytes 'P','I','M','Q' in memory order.
inline constexpr std::uint32_t kMagic = 0x514D4950;
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kMaxPayloadSize = 240;
// Every receive buffer is this big; a whole message never exceeds it.
inline constexpr std::size_t kMaxMessageSize = kHeaderSize + kMaxPayloadSize;

struct MessageHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t type;
    std::uint32_t payloadLength;
};

static_assert(sizeof(MessageHeader) == 16);
static_assert(offsetof(MessageHeader, magic) == 0);
static_assert(offsetof(MessageHeader, version) == 4);
static_assert(offsetof(MessageHeader, type) == 8);
static_assert(offsetof(MessageHeader, payloadLength) == 12);

// A header of this protocol with the given type and payload length.
constexpr MessageHeader makeHeader(std::uint32_t type, std::uint32_t payloadLength) {
    return MessageHeader{kMagic, kProtocolVersion, type, payloadLength};
}

// True when magic, version and payload length (at most 240) are those of this protocol. The type
// is not judged here: unknown types are the handler's business.
constexpr bool isValidHeader(const MessageHeader& header) {
    return header.magic == kMagic && header.version == kProtocolVersion &&
           header.payloadLength <= kMaxPayloadSize;
}

} // namespace quavermint::ipc
