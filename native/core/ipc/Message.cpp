/*
 * Packs a header and its payload back to back into one fixed-size buffer, and reads the header
 * back out.
 */
#include "core/ipc/Message.h"

namespace quavermint::ipc {

MessageHeader MessageBuffer::header() const { return readHeader(bytes.data()); }

MessageBuffer buildMessage(std::uint32_t type, const void* payload, std::size_t length) {
    MessageBuffer message;
    // A null payload forces length 0; a length of 300 becomes 240, filling the 256-byte buffer
    // exactly.
    if (payload == nullptr || length > kMaxPayloadSize) {
        length = payload == nullptr ? 0 : kMaxPayloadSize;
    }
    const MessageHeader header = makeHeader(type, static_cast<std::uint32_t>(length));
    std::memcpy(message.bytes.data(), &header, sizeof header);
    if (length > 0) {
        std::memcpy(message.bytes.data() + kHeaderSize, payload, length);
    }
    message.size = kHeaderSize + length;
    return message;
}

} // namespace quavermint::ipc
