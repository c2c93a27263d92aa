/*
 * Carries requests to the service over a socket or an XPC connection and pairs each reply with its
 * request. The typed request methods build a message and pass it through request to sendAndRecv,
 * which picks the path. On the socket, notifications met while waiting go into a queue, and
 * replies owed by timed-out exchanges are recognised by type and thrown away. The owner calls
 * connect first; after a drop made to resynchronise, the next exchange reconnects by itself. The
 * descriptor, the owed replies and the start of the lag belong to one connection and are cleared
 * together, while queued notifications outlive it.
 */
#include "core/ipc/DriverIPCClient.h"

#include "core/ipc/Attenuation.h"
#include "core/ipc/IpcLog.h"
#include "core/ipc/MessageType.h"
#include "core/ipc/RingDescriptor.h"
#include "core/ipc/SocketDeadline.h"
#include "core/ipc/TextField.h"
#include "core/util/MachineNames.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace quavermint::ipc {

namespace {

using Clock = std::chrono::steady_clock;

// The whole text is compared, so an unset variable, an empty one, "00" or "false" all leave the
// fallback on.
bool xpcFallbackDisabled() {
    const char* value = std::getenv(kXpcFallbackEnv);
    return value != nullptr && std::strcmp(value, "0") == 0;
}

// The zero time-out makes poll return at once. A hang-up or socket error also counts as waiting,
// because poll reports those unasked, so the read that follows gets to see it. A failed poll (-1)
// counts as nothing waiting.
bool hasDataWaiting(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

// Copies at most N pids and stores the number really copied: six pids into a field of four give
// the first four and a count of 4. Entries past the count are not written, so callers start from a
// zeroed payload.
template <std::size_t N>
void fillPids(std::uint32_t (&field)[N], std::uint32_t& count, const std::vector<std::uint32_t>& pids) {
    count = static_cast<std::uint32_t>(std::min(pids.size(), N));
    std::copy_n(pids.begin(), count, field);
}

// A StartCapture or StopCapture reply must at least carry its status.
constexpr std::size_t kStatusBytes = sizeof(std::uint32_t);

} // namespace

DriverIPCClient::Settings DriverIPCClient::Settings::fromEnvironment() {
    Settings settings;
    settings.controlSocketPath = ::quavermint::controlSocketPath();
    settings.xpcServiceName = ::quavermint::xpcServiceName();
    return settings;
}

DriverIPCClient::DriverIPCClient() : DriverIPCClient(Settings::fromEnvironment()) {}

DriverIPCClient::DriverIPCClient(Settings settings) : settings_(std::move(settings)) {
    // Calling an empty std::function throws, so connect relies on this default being in place.
    // Construction itself opens nothing.
    if (!settings_.connectSocket) {
        settings_.connectSocket = [](const std::string& path) { return connectClient(path); };
    }
}

DriverIPCClient::~DriverIPCClient() { disconnect(); }

// --- connection -------------------------------------------------------------------------------

bool DriverIPCClient::connect() {
    if (fd_ >= 0 || viaXpc_) {
        return true;
    }
    // Cleared before the attempt, so a failed reconnect is not repeated by each later request:
    // those fail at once until the owner calls connect.
    reconnectPending_ = false;
    fd_ = settings_.connectSocket(settings_.controlSocketPath);
    if (fd_ >= 0) {
        lastErrno_ = 0;
        return true;
    }
    fd_ = -1;
    // Taken at once, because the getenv, XPC and logging calls that follow may change errno, and
    // the caller is promised the socket's error.
    const int saved = errno;
    lastErrno_ = saved;
    // Only a sandbox refusal makes the XPC path worth trying; anything else means the service is
    // not running or not listening.
    if ((saved != EACCES && saved != EPERM) || xpcFallbackDisabled() || !connectXpc()) {
        errno = saved;
        return false;
    }
    lastErrno_ = 0;
    return true;
}

bool DriverIPCClient::connectXpc() {
    if (xpc_) {
        return true;
    }
    xpc_ = std::make_unique<XpcClientConnection>(settings_.xpcServiceName);
    // Must be set before the heartbeat: sendAndRecv refuses a client that is not connected and
    // chooses the XPC path by this flag.
    viaXpc_ = true;
    if (heartbeat()) {
        QM_IPC_LOG_INFO("XPC fallback: connected to '{}' (the control socket could not be reached)",
                        settings_.xpcServiceName);
        return true;
    }
    QM_IPC_LOG_WARN("XPC fallback: '{}' did not answer heartbeat — daemon unreachable over XPC "
                    "(is the service running?)",
                    settings_.xpcServiceName);
    // Both fields go back together. A leftover xpc_ would make the next connectXpc report success
    // without a heartbeat, and a leftover viaXpc_ would make isConnected true.
    xpc_.reset();
    viaXpc_ = false;
    return false;
}

void DriverIPCClient::disconnect() {
    closeSocketOnly();
    // Makes a disconnect by the owner final: without this, a request after an earlier
    // resynchronising drop would open the connection again.
    reconnectPending_ = false;
    xpc_.reset();
    unmapRing(ringAddress_, ringLength_);
    viaXpc_ = false;
    ringAddress_ = nullptr;
    ringLength_ = 0;
}

// Leaves the XPC connection and the ring alone. It does not ask for a reconnect either: after a
// broken socket requests fail until the owner calls connect, unless dropToResync sets the flag
// afterwards.
void DriverIPCClient::closeSocketOnly() {
    closeSocket(fd_);
    fd_ = -1;
    owedReplies_.clear(); // a new connection owes nothing
    behindSince_.reset();
}

void DriverIPCClient::oweReply(std::uint32_t replyType) {
    QM_IPC_LOG_WARN("DriverIPCClient: no reply within the time-out (message type 0x{:x}); keeping the connection "
                    "and discarding the late reply when it comes",
                    replyType & ~kReplyFlag);
    // Set by the first time-out and not moved by later ones or by late replies, so the patience
    // covers the whole stretch in which no exchange got its own reply.
    if (!behindSince_) {
        behindSince_ = Clock::now();
    }
    // Appending keeps the list in the order the requests were sent, which matchReply depends on.
    // catchUp has made room before the request went out, so the list stays within kMaxOwedReplies.
    owedReplies_.push_back(replyType);
}

bool DriverIPCClient::outOfPatience() const {
    return behindSince_ && Clock::now() - *behindSince_ >= std::chrono::milliseconds(settings_.lateReplyPatienceMs);
}

// The service answers in order, so a reply is either owed by an earlier exchange (the oldest owed
// of its type; those owed before it were never answered, like a request an older service does not
// know) or the reply `expected` now (then nothing owed will come any more).
DriverIPCClient::ReplyMatch DriverIPCClient::matchReply(std::uint32_t type, std::uint32_t expected) {
    // Owed replies are searched before the expected type is compared, since a reply of the same
    // type belongs to the older request. With two heartbeats owed and a third waiting, the first
    // two heartbeat replies are late and the third is the expected one.
    const auto owed = std::find(owedReplies_.begin(), owedReplies_.end(), type);
    if (owed != owedReplies_.end()) {
        const auto unanswered = owed - owedReplies_.begin();
        QM_IPC_LOG_INFO("DriverIPCClient: discarded a late reply (message type 0x{:x}){}", type & ~kReplyFlag,
                        unanswered > 0 ? "; earlier requests were never answered" : "");
        // Removes the match and everything before it. With heartbeat, status and stop owed, a
        // status reply removes heartbeat and status and leaves stop.
        owedReplies_.erase(owedReplies_.begin(), owed + 1);
        return ReplyMatch::late;
    }
    if (type != expected) {
        return ReplyMatch::outOfStep;
    }
    if (!owedReplies_.empty()) {
        QM_IPC_LOG_INFO("DriverIPCClient: {} earlier request(s) were never answered", owedReplies_.size());
        owedReplies_.clear();
    }
    behindSince_.reset(); // an exchange got its own reply: in step again
    return ReplyMatch::expected;
}

// While the most replies are owed, waits (until `deadline`) for the oldest before anything more is
// sent, so that requests never pile up in front of a stalled service. True when there is room.
bool DriverIPCClient::catchUp(Clock::time_point deadline) {
    std::uint8_t buffer[kMaxMessageSize];
    // Loops because a notification frees no place, while a late reply frees at least one. Callers
    // with nothing of their own to wait for, as here, pass 0 as the expected type.
    while (owedReplies_.size() >= kMaxOwedReplies) {
        MessageHeader header{};
        switch (recvMessage(fd_, buffer, header, remainingMs(deadline))) {
        case kRecvOk:
            if (isNotificationType(header.type)) {
                queueNotification(header, buffer + kHeaderSize);
            } else if (matchReply(header.type, 0) != ReplyMatch::late) {
                dropToResync("a reply nobody waits for arrived", header.type);
                return false;
            }
            break;
        case kRecvNothing:
            // The connection and the owed list stay as they are; if the service remains silent,
            // outOfPatience ends the connection at a later request.
            return false;
        case kRecvBadHeader:
            dropToResync("a reply with a bad header arrived", header.type);
            return false;
        default:
            closeSocketOnly();
            return false;
        }
    }
    return true;
}

void DriverIPCClient::dropToResync(const char* why, std::uint32_t type) {
    QM_IPC_LOG_WARN("DriverIPCClient: {} (message type 0x{:x}); dropping the connection so replies stay in step",
                    why, type);
    closeSocketOnly();
    // Reconnecting is left to the next sendAndRecv, so the exchange that failed returns without
    // also waiting for a connect.
    reconnectPending_ = true;
}

// --- exchanges --------------------------------------------------------------------------------

bool DriverIPCClient::sendAndRecv(const std::uint8_t* request, std::size_t length, std::uint8_t* reply,
                                  MessageHeader& header) {
    // The lower bound matters because the socket path reads the message type out of the request's
    // header before sending.
    if (request == nullptr || length < kHeaderSize || length > kMaxMessageSize) {
        return false;
    }
    if (!isConnected() && !(reconnectPending_ && connect())) {
        return false;
    }
    // Tested after the reconnect above, which may have moved the client from the socket to XPC.
    if (viaXpc_) {
        return xpcSendAndRecv(request, length, reply, header);
    }
    return socketSendAndRecv(request, length, reply, header);
}

bool DriverIPCClient::socketSendAndRecv(const std::uint8_t* request, std::size_t length, std::uint8_t* reply,
                                        MessageHeader& header) {
    if (fd_ < 0) {
        return false;
    }
    const std::uint32_t requestType = readHeader(request).type;
    const std::uint32_t expected = replyTypeFor(requestType);
    // One deadline covers the catch-up and every read, so notifications and late replies cannot
    // stretch the wait. With a 500 ms time-out, a notification after 200 ms leaves 300 ms for the
    // next read.
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings_.replyTimeoutMs);
    // No timer watches the patience; it is tested when a request comes. That request fails unsent,
    // and the one after it reconnects.
    if (outOfPatience()) {
        dropToResync("late replies did not come within the patience", requestType);
        return false;
    }
    if (!catchUp(deadline)) {
        return false; // the service has not caught up yet: this request is not sent
    }
    if (!sendMessage(fd_, request, length)) {
        // After a failed send it is unknown how much of the request went out, so nothing more may
        // follow on this connection.
        closeSocketOnly();
        return false;
    }
    for (;;) {
        // Cleared before every read, so that bytes of a notification or late reply from an earlier
        // round do not show behind a shorter reply.
        std::memset(reply, 0, kMaxMessageSize);
        switch (recvMessage(fd_, reply, header, remainingMs(deadline))) {
        case kRecvOk:
            // Sorted out before matchReply, which would take a notification for a reply out of
            // step and cost the connection.
            if (isNotificationType(header.type)) {
                queueNotification(header, reply + kHeaderSize);
                continue;
            }
            switch (matchReply(header.type, expected)) {
            case ReplyMatch::expected:
                return true;
            case ReplyMatch::late:
                continue;
            case ReplyMatch::outOfStep:
                // Leaves just the inner switch and so reaches the drop below it.
                break;
            }
            dropToResync("a reply to another request arrived", requestType);
            return false;
        case kRecvNothing:
            if (!settings_.keepConnectionWhenLate) {
                dropToResync("no reply within the time-out", requestType);
                return false;
            }
            // The request was sent, so its reply may still come. Unless it is noted here, the next
            // exchange would take it for its own or drop the connection over it.
            oweReply(expected);
            return false;
        case kRecvBadHeader:
            dropToResync("a reply with a bad header arrived", requestType);
            return false;
        default:
            closeSocketOnly();
            return false;
        }
    }
}

bool DriverIPCClient::xpcSendAndRecv(const std::uint8_t* request, std::size_t length, std::uint8_t* reply,
                                     MessageHeader& header) {
    if (!xpc_) {
        return false;
    }
    XpcReply answer;
    const XpcError error = xpc_->exchange(request, length, answer, settings_.replyTimeoutMs);
    if (error != XpcError::None) {
        QM_IPC_LOG_WARN("XPC fallback: '{}' -> {}{}", settings_.xpcServiceName, XpcClientConnection::describe(error),
                        error == XpcError::ConnectionInvalid ? " [lookup refused: unregistered or sandbox-denied]" : "");
        return false;
    }
    if (!answer.hasReply || answer.message.size < kHeaderSize) {
        return false;
    }
    const MessageHeader answerHeader = answer.message.header();
    // A reply shorter than its header announces would read as zeros: refuse it.
    if (!isValidHeader(answerHeader) || answer.message.size < kHeaderSize + answerHeader.payloadLength) {
        return false;
    }
    // The whole buffer is cleared whatever the answer's size, so `reply` must have room for
    // kMaxMessageSize bytes.
    std::memset(reply, 0, kMaxMessageSize);
    std::memcpy(reply, answer.message.data(), std::min(answer.message.size, kMaxMessageSize));
    header = answerHeader;
    // A second ring is not adopted while one is mapped, since the owner may be reading at the
    // address it was given.
    if (answerHeader.type == replyTypeFor(MessageType::StartCapture) && ringAddress_ == nullptr && answer.ring) {
        adoptRing(std::move(answer.ring));
    }
    return true; // any further ring descriptor closes with `answer`
}

// Owns the descriptor, which closes on each return. A refused or unmappable ring does not fail the
// exchange: ringAddress() stays null, and a later StartCapture reply may bring another ring.
void DriverIPCClient::adoptRing(UniqueFd ring) {
    if (const char* problem = ringDescriptorProblem(ring.get(), kSharedRingBytes)) {
        QM_IPC_LOG_WARN("XPC fallback: ignoring the ring handed over by '{}': it {}", settings_.xpcServiceName,
                        problem);
        return;
    }
    void* address = mapRing(ring.get(), kSharedRingBytes);
    if (address == nullptr) {
        QM_IPC_LOG_WARN("XPC fallback: could not map the ring handed over by '{}' (errno={})",
                        settings_.xpcServiceName, errno);
        return;
    }
    // The mapping outlives the descriptor, which closes here.
    ringAddress_ = address;
    // Address and length are set together, after the mapping succeeded, so disconnect passes
    // unmapRing a matching pair.
    ringLength_ = kSharedRingBytes;
}

bool DriverIPCClient::request(const MessageBuffer& message, void* record, std::size_t recordSize,
                              std::size_t minimumPayload) {
    std::uint8_t reply[kMaxMessageSize] = {};
    MessageHeader header{};
    if (!sendAndRecv(message.data(), message.size, reply, header)) {
        return false;
    }
    // The socket path has matched the type already; xpcSendAndRecv does not compare it, so this is
    // where a reply of another type is refused for both.
    if (header.type != replyTypeFor(message.header().type)) {
        return false;
    }
    // A status of 0 means Ok, and the record is zeroed before it is filled, so an empty payload
    // would read as success. Start and stop therefore ask for 4 bytes, the other requests for 0.
    if (header.payloadLength < minimumPayload) {
        QM_IPC_LOG_WARN("DriverIPCClient: reply 0x{:x} carries {} payload bytes, too few to hold its status",
                        header.type, header.payloadLength);
        return false;
    }
    if (record != nullptr) {
        // Copies the smaller of the two sizes: an 8-byte payload leaves the last 4 bytes of a
        // 12-byte record at zero, and a 16-byte payload is cut to 12.
        std::memset(record, 0, recordSize);
        std::memcpy(record, reply + kHeaderSize, std::min<std::size_t>(header.payloadLength, recordSize));
    }
    return true;
}

// --- requests ---------------------------------------------------------------------------------

bool DriverIPCClient::heartbeat() { return request(buildMessage(MessageType::Heartbeat), nullptr, 0, 0); }

// True means that a reply came, not that capture started: the caller still has to look at the
// status in `reply`.
bool DriverIPCClient::startCapture(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bufferFrames,
                                   StartCaptureReplyPayload& reply, const std::vector<std::uint32_t>& excludePids,
                                   const std::string& hostName, bool chosenApps,
                                   const std::vector<std::uint32_t>& appPids, bool inputDevice) {
    StartCaptureRequestPayload payload{};
    payload.sampleRate = sampleRate;
    payload.channels = channels;
    payload.bufferFrames = bufferFrames;
    fillPids(payload.excludePids, payload.excludePidCount, excludePids);
    // The single field repeats the first entry of the list: pids 41 and 57 give a count of 2 and
    // 41 here, an empty list gives 0.
    payload.excludePid = excludePids.empty() ? 0 : excludePids.front();
    writeTextField(payload.hostName, hostName);
    // The input device wins when both flags are set; setCaptureSource uses the same order.
    payload.mode = static_cast<std::uint32_t>(inputDevice  ? CaptureMode::InputDevice
                                              : chosenApps ? CaptureMode::ChosenApps
                                                           : CaptureMode::System);
    // Sent in every mode, unlike in setCaptureSource, which leaves the list empty outside
    // chosen-apps mode.
    fillPids(payload.appPids, payload.appPidCount, appPids);
    return request(buildMessage(MessageType::StartCapture, payload), &reply, sizeof reply, kStatusBytes);
}

bool DriverIPCClient::stopCapture(StopCaptureReplyPayload& reply) {
    return request(buildMessage(MessageType::StopCapture), &reply, sizeof reply, kStatusBytes);
}

// Asks for no minimum payload, so an empty reply gives true and an all-zero record.
bool DriverIPCClient::queryStatus(StatusReplyPayload& reply) {
    return request(buildMessage(MessageType::QueryStatus), &reply, sizeof reply, 0);
}

// Neither connect nor the reconnect inside sendAndRecv sends this; it goes out when the owner
// calls it. A null name leaves the name field zeroed.
bool DriverIPCClient::sendClientHello(ClientType clientType, std::uint32_t major, std::uint32_t minor,
                                      std::uint32_t patch, const char* name, ClientHelloReplyPayload& reply) {
    ClientHelloPayload payload{};
    payload.clientType = static_cast<std::uint32_t>(clientType);
    payload.versionMajor = major;
    payload.versionMinor = minor;
    payload.versionPatch = patch;
    if (name != nullptr) {
        writeTextField(payload.name, name);
    }
    return request(buildMessage(MessageType::ClientHello, payload), &reply, sizeof reply, 0);
}

// The reply's payload is not read, so true says that the service answered, not what it did. The
// same holds for setCaptureSource and setLevelCompensationEnabled.
bool DriverIPCClient::setFeedbackProtectionEnabled(bool enabled) {
    const EnablePayload payload{enabled ? 1u : 0u};
    return request(buildMessage(MessageType::SetFeedbackProtection, payload), nullptr, 0, 0);
}

bool DriverIPCClient::setCaptureSource(bool chosenApps, const std::vector<std::uint32_t>& pids,
                                       const std::vector<float>& gains, bool inputDevice, bool changed) {
    SetCaptureSourcePayload payload{};
    const CaptureMode mode = inputDevice  ? CaptureMode::InputDevice
                             : chosenApps ? CaptureMode::ChosenApps
                                          : CaptureMode::System;
    payload.mode = static_cast<std::uint32_t>(mode);
    if (mode == CaptureMode::ChosenApps) {
        fillPids(payload.pids, payload.count, pids);
        // Runs to the stored count rather than pids.size(), so a list cut by fillPids gets
        // attenuations for just the pids that are sent.
        for (std::uint32_t i = 0; i < payload.count; ++i) {
            // With two pids and the single gain 0.25, the first gets 750 and the second, lacking a
            // gain, gets 0 (full level).
            payload.attenuations[i] = gainToAttenuation(i < gains.size() ? gains[i] : 1.0f);
        }
    }
    payload.changed = changed ? 1 : 0;
    return request(buildMessage(MessageType::SetCaptureSource, payload), nullptr, 0, 0);
}

bool DriverIPCClient::setLevelCompensationEnabled(bool enabled) {
    const EnablePayload payload{enabled ? 1u : 0u};
    return request(buildMessage(MessageType::SetLevelCompensation, payload), nullptr, 0, 0);
}

// --- notifications ----------------------------------------------------------------------------

void DriverIPCClient::queueNotification(const MessageHeader& header, const std::uint8_t* payload) {
    if (notifications_.size() >= kMaxQueuedNotifications) {
        QM_IPC_LOG_WARN("DriverIPCClient: notification queue full; dropping the oldest (type 0x{:x})",
                        notifications_.front().type);
        notifications_.pop_front();
    }
    NotificationEnvelope envelope{};
    envelope.type = header.type;
    // The stored length is the capped one, so it matches the bytes copied below; the rest of the
    // envelope stays zero.
    envelope.length = std::min<std::uint32_t>(header.payloadLength, kMaxPayloadSize);
    std::memcpy(envelope.payload, payload, envelope.length);
    notifications_.push_back(envelope);
}

bool DriverIPCClient::checkNotification(NotificationEnvelope& envelope) {
    // Queued notifications were read before anything still on the socket, so handing them out
    // first keeps the order of arrival.
    if (!notifications_.empty()) {
        envelope = notifications_.front();
        notifications_.pop_front();
        return true;
    }
    // Only look when something is there; once a message has begun, give its remaining bytes the
    // usual time to arrive instead of failing part-way.
    if (fd_ < 0 || !hasDataWaiting(fd_)) {
        return false;
    }
    std::uint8_t buffer[kMaxMessageSize] = {};
    MessageHeader header{};
    switch (recvMessage(fd_, buffer, header, settings_.replyTimeoutMs)) {
    case kRecvOk:
        // A reply that is not owed is handed to the caller like any other message.
        if (!isNotificationType(header.type) && !owedReplies_.empty() &&
            matchReply(header.type, 0) == ReplyMatch::late) {
            // Each nested call has removed at least one owed reply, so the depth is bounded by
            // kMaxOwedReplies.
            return checkNotification(envelope); // a late reply is done with: look further
        }
        envelope = NotificationEnvelope{};
        envelope.type = header.type;
        envelope.length = std::min<std::uint32_t>(header.payloadLength, kMaxPayloadSize);
        std::memcpy(envelope.payload, buffer + kHeaderSize, envelope.length);
        return true;
    case kRecvNothing:
        return false;
    case kRecvBadHeader:
        // The reconnect waits for the next request; until then this method finds no socket and
        // returns false.
        dropToResync("a message with a bad header arrived", header.type);
        return false;
    default:
        closeSocketOnly();
        return false;
    }
}

} // namespace quavermint::ipc
