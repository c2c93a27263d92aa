#pragma once

// Packets of the XPC stand-in: an AF_UNIX SOCK_SEQPACKET socket in the abstract namespace, one
// request or one reply per packet. Both halves (XpcListener for the service, XpcClientConnection for
// clients) use these helpers.
//
// Request packet: XpcFrame{sequence, 0} followed by one whole message (header and payload).
// Reply packet:   XpcFrame{sequence of the request, flags} followed by one whole reply message when
//                 flags has kXpcHasReply; with kXpcHasRing the ring's descriptor rides along as
//                 SCM_RIGHTS ancillary data.
// The sequence number ties each reply to its request, so a reply that arrives after its requester
// gave up is recognised and dropped instead of being taken for the next request's.
#include "core/ipc/Message.h"
#include "core/ipc/UniqueFd.h"

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quavermint::ipc {

struct XpcFrame {
    std::uint32_t sequence;
    std::uint32_t flags;
};
static_assert(sizeof(XpcFrame) == 8);

inline constexpr std::uint32_t kXpcHasReply = 0x1;
inline constexpr std::uint32_t kXpcHasRing = 0x2;
inline constexpr std::size_t kXpcMaxPacket = sizeof(XpcFrame) + kMaxMessageSize;

// One received packet: its frame, the bytes behind the frame and any descriptors that came with it.
struct XpcPacket {
    XpcFrame frame{};
    MessageBuffer body;            // body.size bytes behind the frame
    std::vector<UniqueFd> descriptors;
    bool truncated = false;        // the packet was longer than kXpcMaxPacket or shorter than a frame
};

enum class XpcPacketResult {
    Received,
    Nothing,   // nothing arrived within the time-out
    Closed,    // the peer has gone
};

// Fills `address` for an abstract name (no file; the name lives while its socket does) and
// returns the address length to pass, or 0 (errno ENAMETOOLONG or EINVAL) when the name cannot be
// used.
std::size_t makeAbstractAddress(const std::string& name, sockaddr_un& address);

// Sends one packet; `descriptor` >= 0 is handed over with SCM_RIGHTS. MSG_NOSIGNAL: a peer that has
// gone gives false (EPIPE), never SIGPIPE.
bool sendXpcPacket(int fd, const XpcFrame& frame, const void* body, std::size_t length, int descriptor = -1);

// Waits up to `timeoutMs` (negative: no limit) for one packet and reads it whole. Received
// descriptors are owned by the packet (close-on-exec) and closed with it unless taken out.
XpcPacketResult receiveXpcPacket(int fd, XpcPacket& packet, int timeoutMs);

} // namespace quavermint::ipc
