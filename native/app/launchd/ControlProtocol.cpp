#include "app/launchd/ControlProtocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quavermint::launchd {
namespace {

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
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool sendU32(int fd, std::uint32_t value) { return sendAll(fd, &value, sizeof value); }

std::optional<std::uint32_t> receiveU32(int fd) {
    std::uint32_t value = 0;
    if (!receiveAll(fd, &value, sizeof value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> receiveBytes(int fd, std::uint32_t length) {
    std::string text(length, '\0');
    if (length > 0 && !receiveAll(fd, text.data(), length)) {
        return std::nullopt;
    }
    return text;
}

} // namespace

bool writeRequest(int fd, const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.size() > kMaxArguments) {
        return false;
    }
    std::string frame;
    auto append = [&frame](std::uint32_t value) { frame.append(reinterpret_cast<const char*>(&value), sizeof value); };
    append(kRequestMagic);
    append(static_cast<std::uint32_t>(arguments.size()));
    for (const std::string& argument : arguments) {
        if (argument.size() > kMaxArgumentBytes) {
            return false;
        }
        append(static_cast<std::uint32_t>(argument.size()));
        frame += argument;
    }
    return sendAll(fd, frame.data(), frame.size());
}

std::optional<std::vector<std::string>> readRequest(int fd) {
    const auto magic = receiveU32(fd);
    const auto count = magic == kRequestMagic ? receiveU32(fd) : std::nullopt;
    if (!count || *count == 0 || *count > kMaxArguments) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto length = receiveU32(fd);
        if (!length || *length > kMaxArgumentBytes) {
            return std::nullopt;
        }
        auto argument = receiveBytes(fd, *length);
        if (!argument) {
            return std::nullopt;
        }
        arguments.push_back(std::move(*argument));
    }
    return arguments;
}

bool writeReply(int fd, const ControlReply& reply) {
    const std::string& output = reply.output.size() > kMaxReplyBytes ? reply.output.substr(0, kMaxReplyBytes)
                                                                       : reply.output;
    const std::int32_t code = reply.exitCode;
    return sendAll(fd, &code, sizeof code) && sendU32(fd, static_cast<std::uint32_t>(output.size())) &&
           sendAll(fd, output.data(), output.size());
}

std::optional<ControlReply> readReply(int fd) {
    std::int32_t code = 0;
    if (!receiveAll(fd, &code, sizeof code)) {
        return std::nullopt;
    }
    const auto length = receiveU32(fd);
    if (!length || *length > kMaxReplyBytes) {
        return std::nullopt;
    }
    auto output = receiveBytes(fd, *length);
    if (!output) {
        return std::nullopt;
    }
    return ControlReply{code, std::move(*output)};
}

} // namespace quavermint::launchd
