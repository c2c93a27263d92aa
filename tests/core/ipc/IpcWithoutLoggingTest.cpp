// The build of this folder that the virtual-device driver links: no logging library at all. This
// program links only quavermint_ipc_nolog (and GoogleTest), so it fails to link if anything in the
// client still reaches for the logger.
#include "core/ipc/DriverIPCClient.h"
#include "core/ipc/IPCSocket.h"
#include "core/ipc/Message.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <thread>

namespace quavermint::ipc {
namespace {

TEST(IpcWithoutLogging, FailedConnectStillReportsErrno) {
    DriverIPCClient::Settings settings;
    settings.controlSocketPath = "/nonexistent-qm-folder/ctl";
    settings.xpcServiceName = "qm-test-xpc-never-listening";
    DriverIPCClient client(settings);
    errno = 0;
    EXPECT_FALSE(client.connect());
    EXPECT_EQ(client.lastErrno(), ENOENT);
    EXPECT_EQ(errno, ENOENT);
}

TEST(IpcWithoutLogging, ExchangeWorks) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread service([peer = fds[1]] {
        std::uint8_t buffer[kMaxMessageSize];
        MessageHeader header{};
        if (recvMessage(peer, buffer, header, 5000) == kRecvOk) {
            const MessageBuffer reply = buildMessage(replyTypeFor(header.type), nullptr, 0);
            sendMessage(peer, reply.data(), reply.size);
        }
        closeSocket(peer);
    });
    DriverIPCClient::Settings settings;
    settings.connectSocket = [fd = fds[0]](const std::string&) { return fd; };
    DriverIPCClient client(settings);
    ASSERT_TRUE(client.connect());
    EXPECT_TRUE(client.heartbeat());
    service.join();
}

} // namespace
} // namespace quavermint::ipc
