/*
 * Connects as an ordinary client, sends one Heartbeat and accepts only the matching reply type as
 * proof of a live service. Failure at any step gives false, and UniqueFd closes the socket on each
 * return.
 */
#include "service/RunningServiceProbe.h"

#include "core/ipc/IPCSocket.h"
#include "core/ipc/Message.h"
#include "core/ipc/UniqueFd.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

namespace quavermint {

bool serviceAnswersAt(const std::string& socketPath, int timeoutMs) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too, which keeps room for the closing zero.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    ipc::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A socket file left behind without a listener fails at connect().
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !ipc::isPeerOurs(fd.get())) {
        return false;
    }
    const ipc::MessageBuffer heartbeat = ipc::buildMessage(ipc::MessageType::Heartbeat);
    if (!ipc::sendMessage(fd.get(), heartbeat.data(), heartbeat.size)) {
        return false;
    }
    std::uint8_t buffer[ipc::kMaxMessageSize];
    ipc::MessageHeader header{};
    return ipc::recvMessage(fd.get(), buffer, header, timeoutMs) == ipc::kRecvOk &&
           header.type == ipc::replyTypeFor(ipc::MessageType::Heartbeat);
}

} // namespace quavermint
