#pragma once

// What launchctl and the supervisor say over the control socket (AF_UNIX stream, same machine,
// same user). One request, one reply, then the connection closes.
//   request: u32 magic "QMLD", u32 argument count (1..16), then per argument u32 length (<= 4096)
//            and its bytes: the launchctl command line without the program name
//   reply:   i32 exit code, u32 length (<= 4 MiB) and the text launchctl prints
// Integers in the machine's byte order. Nothing here throws; false or nullopt means the
// connection is no good.
//
// launchctl's side writes and reads with blocking calls (the caller sets the socket's time-outs);
// the supervisor's side never waits on a client: it gathers a request's bytes as they come and
// asks parseRequest whether they make a whole one, and sends a reply's bytes as the client takes
// them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavermint::launchd {

inline constexpr std::uint32_t kRequestMagic = 0x444C4D51; // "QMLD"
inline constexpr std::uint32_t kMaxArguments = 16;
inline constexpr std::uint32_t kMaxArgumentBytes = 4096;
inline constexpr std::uint32_t kMaxReplyBytes = 4u << 20;
// The longest request: its header and the most arguments at their longest.
inline constexpr std::size_t kMaxRequestBytes = 8 + kMaxArguments * (4 + kMaxArgumentBytes);

struct ControlReply {
    int exitCode = 0;
    std::string output;
};

// launchctl's side: blocking.
bool writeRequest(int fd, const std::vector<std::string>& arguments);
std::optional<ControlReply> readReply(int fd);

// The supervisor's side.
enum class RequestParse {
    incomplete, // a whole request may still follow: wait for more bytes
    complete,   // `arguments` holds the request; `used` tells how many bytes it took
    invalid,    // no request starts this way: drop the connection
};
RequestParse parseRequest(std::string_view bytes, std::vector<std::string>& arguments, std::size_t& used);
// A reply's bytes as they go on the wire (output cut to kMaxReplyBytes).
std::string encodeReply(const ControlReply& reply);

} // namespace quavermint::launchd
