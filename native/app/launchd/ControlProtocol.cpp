/*
 * Encodes and decodes the single request and reply of a control connection. The client calls
 * writeRequest and then readReply, which loop on the socket until whole fields have moved. The
 * other side passes the bytes gathered so far to parseRequest and sends what encodeReply returns.
 * Counts and lengths are checked against the shared limits before memory is set aside for what
 * they announce.
 */
#include "app/launchd/ControlProtocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quavermint::launchd {
namespace {

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. After false, part of the frame may already be out, so the connection
// cannot be reused.
bool sendAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receiveAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the peer closed early. A receive time-out arrives as an error other than EINTR
        // and ends the wait here too.
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::uint32_t> receiveU32(int fd) {
    std::uint32_t value = 0;
    if (!receiveAll(fd, &value, sizeof value)) {
        return std::nullopt;
    }
    return value;
}

void appendU32(std::string& frame, std::uint32_t value) {
    frame.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The u32 at `at`, when the bytes reach that far.
std::optional<std::uint32_t> u32At(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    if (bytes.size() < at + sizeof value) {
        return std::nullopt;
    }
    // Copied rather than cast, because a field after an argument of odd length is not aligned.
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

} // namespace

bool writeRequest(int fd, const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.size() > kMaxArguments) {
        return false;
    }
    // The frame is built whole before anything is sent, so an oversized argument leaves the socket
    // untouched. {"print", "gui"} takes 8 + (4 + 5) + (4 + 3) = 24 bytes.
    std::string frame;
    appendU32(frame, kRequestMagic);
    appendU32(frame, static_cast<std::uint32_t>(arguments.size()));
    for (const std::string& argument : arguments) {
        if (argument.size() > kMaxArgumentBytes) {
            return false;
        }
        appendU32(frame, static_cast<std::uint32_t>(argument.size()));
        frame += argument;
    }
    return sendAll(fd, frame.data(), frame.size());
}

RequestParse parseRequest(std::string_view bytes, std::vector<std::string>& arguments, std::size_t& used) {
    // Each field is judged as soon as it has arrived, so a bad request is dropped without waiting.
    const auto magic = u32At(bytes, 0);
    // Fewer than four bytes are compared with as many leading bytes of the magic. No bytes at all
    // match too, and count as incomplete.
    if (!magic) {
        return std::string_view(reinterpret_cast<const char*>(&kRequestMagic), bytes.size()) == bytes
                   ? RequestParse::incomplete
                   : RequestParse::invalid;
    }
    if (*magic != kRequestMagic) {
        return RequestParse::invalid;
    }
    const auto count = u32At(bytes, 4);
    if (!count) {
        return RequestParse::incomplete;
    }
    if (*count == 0 || *count > kMaxArguments) {
        return RequestParse::invalid;
    }
    // Collected apart, so `arguments` and `used` change only for a complete request. Each call
    // parses from the first byte again.
    std::vector<std::string> parsed;
    std::size_t at = 8;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto length = u32At(bytes, at);
        if (!length) {
            return RequestParse::incomplete;
        }
        if (*length > kMaxArgumentBytes) {
            return RequestParse::invalid;
        }
        // For one argument of 5 bytes, `at` goes from 8 to 12 and then to 17; 16 bytes are still
        // incomplete.
        at += sizeof(std::uint32_t);
        if (bytes.size() < at + *length) {
            return RequestParse::incomplete;
        }
        parsed.emplace_back(bytes.substr(at, *length));
        at += *length;
    }
    arguments = std::move(parsed);
    used = at;
    return RequestParse::complete;
}

std::string encodeReply(const ControlReply& reply) {
    // The length field carries the size after the cut, so it always matches the bytes that follow.
    const std::size_t length = std::min<std::size_t>(reply.output.size(), kMaxReplyBytes);
    std::string frame;
    frame.reserve(8 + length);
    const std::int32_t code = reply.exitCode;
    frame.append(reinterpret_cast<const char*>(&code), sizeof code);
    appendU32(frame, static_cast<std::uint32_t>(length));
    frame.append(reply.output, 0, length);
    return frame;
}

std::optional<ControlReply> readReply(int fd) {
    std::int32_t code = 0;
    if (!receiveAll(fd, &code, sizeof code)) {
        return std::nullopt;
    }
    const auto length = receiveU32(fd);
    // Judged before the string is allocated, so a bad length cannot ask for more than
    // kMaxReplyBytes.
    if (!length || *length > kMaxReplyBytes) {
        return std::nullopt;
    }
    std::string output(*length, '\0');
    if (*length > 0 && !receiveAll(fd, output.data(), *length)) {
        return std::nullopt;
    }
    return ControlReply{code, std::move(output)};
}

} // namespace quavermint::launchd
