#pragma once

// The one client of the control protocol, used by the menu-bar application's IPC worker, the
// plug-in's IPC thread and the virtual-device driver. It connects to the service's control socket
// and, when the host's sandbox refuses that socket (EACCES or EPERM), falls back to the XPC
// stand-in; it sends one request at a time and waits for the reply to it, queues the notifications
// that arrive meanwhile for checkNotification, and keeps the ring the service hands to XPC clients.
//
// Not thread-safe: its owner serialises every call (one thread, or under the owner's mutex). Calls
// block for at most the reply time-out (500 ms) per request. Owned by exactly one user; not copyable.
//
// The reply stream never goes out of step: a socket exchange that reads a bad header or a reply to
// another request drops the connection, and the next request connects again. What a time-out does
// is the user's choice (Settings::keepConnectionWhenLate):
// - By default it drops the connection too, so a late reply can never be taken for the next
//   request's.
// - Kept: the service answers each connection's requests in order (and leaves a request it does not
//   know unanswered), so the exchange keeps its connection and owes its reply: later replies are
//   matched against the owed ones, oldest first, and a late reply is discarded, never taken for a
//   later request's; a reply to a later request shows that the earlier, owed ones will never come.
//   At most kMaxOwedReplies are owed: beyond that a request first waits (within its own time-out)
//   for the oldest, and is not sent while the service has not caught up. A service that stalls for
//   a while (paused, swapping) thus keeps its client and whatever the client asked of it. When no
//   exchange has had its own reply for the patience, the connection is dropped.
// Over XPC each reply names its request, so late replies are recognised and dropped and the
// connection stays.
#include "core/ipc/ClientType.h"
#include "core/ipc/IPCSocket.h"
#include "core/ipc/Message.h"
#include "core/ipc/MessageHeader.h"
#include "core/ipc/Notifications.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/ProtocolConstants.h"
#include "core/ipc/XpcClientConnection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::ipc {

class DriverIPCClient final {
public:
    // Where the service is and how long to wait; the default reads the machine-wide names
    // (controlSocketPath(), xpcServiceName()) with their environment overrides.
    struct Settings {
        std::string controlSocketPath;
        std::string xpcServiceName;
        int replyTimeoutMs = kReplyTimeoutMs;
        // A time-out keeps the connection and discards the late reply when it comes (see the class
        // comment), for a user whose capture must outlast a service that stalls for a while.
        bool keepConnectionWhenLate = false;
        // With the connection kept: how long the stream may stay behind before it is dropped.
        int lateReplyPatienceMs = kLateReplyPatienceMs;
        // Opens the control socket: returns a connected descriptor, or -1 with errno set. Defaults to
        // connectClient; tests stage refusals (EACCES, EPERM, ...) through it.
        std::function<int(const std::string&)> connectSocket;

        static Settings fromEnvironment();
    };

    DriverIPCClient();
    explicit DriverIPCClient(Settings settings);
    ~DriverIPCClient();
    DriverIPCClient(const DriverIPCClient&) = delete;
    DriverIPCClient& operator=(const DriverIPCClient&) = delete;

    // True when connected afterwards. Already connected: true at once (never disconnects). A socket
    // refusal other than EACCES/EPERM fails at once; with EACCES/EPERM the XPC path is tried unless
    // QUAVERMINT_XPC_FALLBACK is exactly "0". On failure errno (and lastErrno()) hold the socket
    // connect's error.
    bool connect();
    // Opens the XPC path and verifies it with a heartbeat; used by connect.
    bool connectXpc();
    // Closes whatever is open and unmaps the ring received over XPC (stop reading it first). Safe
    // to call at any time, repeatedly.
    void disconnect();

    bool isConnected() const { return fd_ >= 0 || viaXpc_; }
    int fd() const { return fd_; }
    bool viaXpc() const { return viaXpc_; }
    // errno of the last failed socket connect; 0 after a successful connect.
    int lastErrno() const { return lastErrno_; }
    // The ring handed over with a StartCapture reply over XPC (checked and mapped), or null. The
    // first one stays until disconnect.
    void* ringAddress() const { return ringAddress_; }
    std::size_t ringLength() const { return ringLength_; }

    // One exchange: sends `length` request bytes and fills `reply` (256 bytes, zeroed first) and
    // `header` with the reply to this request's type. False on any failure (see the class comment);
    // a request on a disconnected client sends nothing, unless an earlier exchange dropped the
    // connection to stay in step, in which case it connects again first. While the most replies
    // are owed and the oldest does not come within the time-out, the request fails unsent.
    bool sendAndRecv(const std::uint8_t* request, std::size_t length, std::uint8_t* reply, MessageHeader& header);
    bool xpcSendAndRecv(const std::uint8_t* request, std::size_t length, std::uint8_t* reply, MessageHeader& header);

    // Requests. Each is true only when the reply of the expected type came; only then is the
    // caller's record zeroed and filled with the reply payload. A StartCapture or StopCapture reply
    // too short to hold its status is refused, never read as "ok".
    bool heartbeat();
    bool startCapture(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bufferFrames,
                      StartCaptureReplyPayload& reply, const std::vector<std::uint32_t>& excludePids = {},
                      const std::string& hostName = {}, bool chosenApps = false,
                      const std::vector<std::uint32_t>& appPids = {}, bool inputDevice = false);
    bool stopCapture(StopCaptureReplyPayload& reply);
    bool queryStatus(StatusReplyPayload& reply);
    bool sendClientHello(ClientType clientType, std::uint32_t major, std::uint32_t minor, std::uint32_t patch,
                         const char* name, ClientHelloReplyPayload& reply);
    bool setFeedbackProtectionEnabled(bool enabled);
    // Only in chosen-apps mode (and not input mode) are pids sent, with their gains encoded as
    // attenuation (a missing gain counts as 1.0).
    bool setCaptureSource(bool chosenApps, const std::vector<std::uint32_t>& pids, const std::vector<float>& gains,
                          bool inputDevice, bool changed);
    bool setLevelCompensationEnabled(bool enabled);

    // The next notification: first those queued during requests, then whatever message is next on
    // the socket (without waiting when nothing is there); an owed late reply met on the way is
    // discarded. Always false over XPC. Users ignore types they do not know. A broken socket or a
    // bad header disconnects.
    bool checkNotification(NotificationEnvelope& envelope);

    // At most this many notifications wait in the queue; beyond it the oldest is dropped.
    static constexpr std::size_t kMaxQueuedNotifications = 32;
    // At most this many replies are owed by exchanges that timed out.
    static constexpr std::size_t kMaxOwedReplies = 8;

private:
    bool request(const MessageBuffer& message, void* record, std::size_t recordSize, std::size_t minimumPayload);
    bool socketSendAndRecv(const std::uint8_t* request, std::size_t length, std::uint8_t* reply,
                           MessageHeader& header);
    void queueNotification(const MessageHeader& header, const std::uint8_t* payload);
    enum class ReplyMatch { expected, late, outOfStep };
    ReplyMatch matchReply(std::uint32_t type, std::uint32_t expected);
    bool catchUp(std::chrono::steady_clock::time_point deadline);
    void oweReply(std::uint32_t replyType);
    bool outOfPatience() const;
    void dropToResync(const char* why, std::uint32_t type);
    void adoptRing(UniqueFd ring);
    void closeSocketOnly();

    Settings settings_;
    int fd_ = -1;
    int lastErrno_ = 0;
    bool viaXpc_ = false;
    // Set when an exchange dropped the socket to stay in step: the next request reconnects.
    bool reconnectPending_ = false;
    // The reply types timed-out exchanges still owe on this connection, oldest first, and since
    // when no exchange has had its own reply (the stream has been behind).
    std::deque<std::uint32_t> owedReplies_;
    std::optional<std::chrono::steady_clock::time_point> behindSince_;
    std::unique_ptr<XpcClientConnection> xpc_;
    void* ringAddress_ = nullptr;
    std::size_t ringLength_ = 0;
    std::deque<NotificationEnvelope> notifications_;
};

} // namespace quavermint::ipc
