/*
 * Answers framed control messages from one serving thread that polls a wake eventfd, the listener
 * and the connected clients. Each request is read, recorded and passed to a copy of the current
 * script, whose chunks go back on the same descriptor. The mutex covers the client list, script,
 * request log and drop flag shared with test threads, and changed_ wakes those waiting for
 * requests or for a drop to finish.
 */
#include "support/FakeControlServer.h"

#include "core/ipc/IPCSocket.h"
#include "core/ipc/MessageType.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/TextField.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

namespace quavermint::test {

FakeControlServer::FakeControlServer(std::string socketPath) : path_(std::move(socketPath)) {
    listenFd_ = ipc::createServer(path_);
    if (listenFd_ < 0) {
        throw std::runtime_error("FakeControlServer: cannot listen on " + path_);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Set without the lock because the serving thread does not exist yet; it starts last, once
    // everything it uses is ready.
    script_ = [](const Request& request) { return standardReply(request); };
    thread_ = std::thread([this] { serve(); });
}

FakeControlServer::~FakeControlServer() {
    const std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    // The wake above comes with dropRequested_ false, which serve() takes as the order to end.
    // After the join nothing else touches the descriptors, so they are closed without the lock.
    thread_.join();
    for (const auto& client : clients_) {
        ::close(client.first);
    }
    ::close(listenFd_);
    ::close(wakeFd_);
    ::unlink(path_.c_str());
}

void FakeControlServer::setScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void FakeControlServer::push(const Bytes& bytes) {
    // Held while sending, so the serving thread cannot close a descriptor from the list in the
    // meantime.
    std::lock_guard lock(mutex_);
    for (const auto& client : clients_) {
        ipc::sendMessage(client.first, bytes.data(), bytes.size());
    }
}

void FakeControlServer::dropClients() {
    {
        std::lock_guard lock(mutex_);
        // Set before the wake, since this flag is all that distinguishes a drop from the
        // destructor's use of the same eventfd.
        dropRequested_ = true;
    }
    const std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    // The serving thread closes them; wait until it has.
    std::unique_lock lock(mutex_);
    // Must not be reached from a script: scripts run on the serving thread, which would then wait
    // for itself.
    changed_.wait(lock, [this] { return !dropRequested_; });
}

std::vector<FakeControlServer::Request> FakeControlServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeControlServer::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool FakeControlServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeControlServer::serve() {
    for (;;) {
        std::vector<pollfd> entries{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        std::vector<std::pair<int, int>> clients;
        {
            std::lock_guard lock(mutex_);
            // A snapshot lets poll block without the lock. Its order fixes the mapping used below:
            // entries[i] belongs to clients[i - 2], after the wake and listener entries.
            clients = clients_;
        }
        for (const auto& client : clients) {
            entries.push_back({client.first, POLLIN, 0});
        }
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            continue;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            // Reading resets the eventfd to zero; otherwise the next poll would return at once.
            std::uint64_t count;
            (void)::read(wakeFd_, &count, sizeof count);
            std::lock_guard lock(mutex_);
            if (!dropRequested_) {
                return; // destructor
            }
            for (const auto& client : clients_) {
                ::close(client.first);
            }
            clients_.clear();
            dropRequested_ = false;
            changed_.notify_all();
            // Starts a new round because the snapshot still names the descriptors just closed.
            continue;
        }
        if ((entries[1].revents & POLLIN) != 0) {
            const int fd = ipc::acceptClient(listenFd_, 0);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                // The new client has no entry in this round's poll set; the next round picks it
                // up.
                clients_.emplace_back(fd, ++accepted_);
            }
        }
        for (std::size_t i = 2; i < entries.size(); ++i) {
            // Any event counts, not just POLLIN, so a hang-up or error also reaches serveClient,
            // where the receive call finds out what happened.
            if (entries[i].revents != 0) {
                serveClient(clients[i - 2].first, clients[i - 2].second);
            }
        }
    }
}

void FakeControlServer::serveClient(int fd, int connection) {
    std::uint8_t buffer[ipc::kMaxMessageSize] = {};
    ipc::MessageHeader header{};
    // The bound matters because one thread serves everybody: a client that stalls in the middle of
    // a message holds up the others only this long.
    const int result = ipc::recvMessage(fd, buffer, header, 1000);
    if (result != ipc::kRecvOk) {
        if (result == ipc::kRecvClosed || result == ipc::kRecvBadHeader) {
            std::lock_guard lock(mutex_);
            // Removed and closed under one lock, so push() never sends to a closed descriptor,
            // whose number the system may reuse.
            std::erase_if(clients_, [fd](const auto& client) { return client.first == fd; });
            ::close(fd);
        }
        return;
    }
    Request request;
    request.header = header;
    request.payload.assign(buffer + ipc::kHeaderSize, buffer + ipc::kHeaderSize + header.payloadLength);
    request.connection = connection;

    Script script;
    {
        // Recorded before answering, so a client that has its reply always finds its request here.
        std::lock_guard lock(mutex_);
        // Copied so that it runs without the lock and may call setScript() or push() itself; a
        // replacement then applies from the next request.
        script = script_;
        requests_.push_back(request);
        changed_.notify_all();
    }
    for (const Bytes& chunk : script(request)) {
        ipc::sendMessage(fd, chunk.data(), chunk.size());
    }
}

FakeControlServer::Bytes FakeControlServer::message(std::uint32_t type, const void* payload, std::size_t length) {
    const ipc::MessageBuffer built = ipc::buildMessage(type, payload, length);
    return Bytes(built.data(), built.data() + built.size);
}

std::vector<FakeControlServer::Bytes> FakeControlServer::standardReply(const Request& request) {
    const std::uint32_t reply = ipc::replyTypeFor(request.header.type);
    switch (static_cast<ipc::MessageType>(request.header.type)) {
    case ipc::MessageType::StartCapture: {
        ipc::StartCaptureReplyPayload payload{};
        payload.status = 0;
        payload.actualRate = 48000;
        payload.actualChannels = 2;
        ipc::writeTextField(payload.shmName, "/qm-test-ring");
        return {message(reply, payload)};
    }
    case ipc::MessageType::StopCapture:
        return {message(reply, ipc::StopCaptureReplyPayload{0})};
    case ipc::MessageType::QueryStatus: {
        ipc::StatusReplyPayload payload{};
        payload.permissionOk = 1;
        payload.sampleRate = 48000;
        return {message(reply, payload)};
    }
    case ipc::MessageType::ClientHello:
        return {message(reply, ipc::ClientHelloReplyPayload{1, 3, 0, 0, 3})};
    case ipc::MessageType::Heartbeat:
    case ipc::MessageType::SetFeedbackProtection:
    case ipc::MessageType::SetLevelCompensation:
    case ipc::MessageType::SetCaptureSource:
        // These are acknowledged with a bare header and no payload.
        return {message(reply)};
    default:
        return {};
    }
}

} // namespace quavermint::test
