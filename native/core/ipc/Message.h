#pragma once

// Whole messages (header and payload) as they travel, and the copy rule for reading payloads.
#include "core/ipc/MessageHeader.h"
#include "core/ipc/MessageType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quavermint::ipc {

// One message in wire form: `size` bytes of `bytes` are used (16 + payload length).
struct MessageBuffer {
    std::array<std::uint8_t, kMaxMessageSize> bytes{};
    std::size_t size = 0;

    const std::uint8_t* data() const { return bytes.data(); }
    MessageHeader header() const;
    const std::uint8_t* payload() const { return bytes.data() + kHeaderSize; }
};

// Header plus `length` payload bytes. Lengths above 240 are cut to 240.
MessageBuffer buildMessage(std::uint32_t type, const void* payload, std::size_t length);

inline MessageBuffer buildMessage(MessageType type) { return buildMessage(toWire(type), nullptr, 0); }

template <class Record>
MessageBuffer buildMessage(std::uint32_t type, const Record& record) {
    static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) <= kMaxPayloadSize);
    return buildMessage(type, &record, sizeof(Record));
}

template <class Record>
MessageBuffer buildMessage(MessageType type, const Record& record) {
    return buildMessage(toWire(type), record);
}

// The reading rule of both sides: min(length, sizeof(Record)) bytes copied into a zeroed record,
// so a shorter payload reads as zeros and a longer one is cut.
template <class Record>
Record readPayload(const std::uint8_t* payload, std::size_t length) {
    static_assert(std::is_trivially_copyable_v<Record>);
    Record record;
    std::memset(&record, 0, sizeof record);
    const std::size_t n = length < sizeof record ? length : sizeof record;
    if (n > 0) {
        std::memcpy(&record, payload, n);
    }
    return record;
}

// The header at the start of a buffer of at least 16 bytes.
inline MessageHeader readHeader(const std::uint8_t* bytes) {
    MessageHeader header;
    std::memcpy(&header, bytes, sizeof header);
    return header;
}

} // namespace quavermint::ipc
