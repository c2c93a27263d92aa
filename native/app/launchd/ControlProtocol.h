#pragma once

// What launchctl and the supervisor say over the control socket (AF_UNIX stream, same machine,
// same user). One request, one reply, then the connection closes.
//   request: u32 magic "QMLD", u32 argument count (1..16), then per argument u32 length (<= 4096)
//            and its bytes: the launchctl command line without the program name
//   reply:   i32 exit code, u32 length (<= 4 MiB) and the text launchctl prints
// Integers in the machine's byte order. Reads and writes block; the caller sets the socket's
// time-outs (SO_RCVTIMEO, SO_SNDTIMEO). Nothing here throws; false or nullopt means the
// connection is no good.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::launchd {

inline constexpr std::uint32_t kRequestMagic = 0x444C4D51; // "QMLD"
inline constexpr std::uint32_t kMaxArguments = 16;
inline constexpr std::uint32_t kMaxArgumentBytes = 4096;
inline constexpr std::uint32_t kMaxReplyBytes = 4u << 20;

struct ControlReply {
    int exitCode = 0;
    std::string output;
};

bool writeRequest(int fd, const std::vector<std::string>& arguments);
std::optional<std::vector<std::string>> readRequest(int fd);
bool writeReply(int fd, const ControlReply& reply);
std::optional<ControlReply> readReply(int fd);

} // namespace quavermint::launchd
