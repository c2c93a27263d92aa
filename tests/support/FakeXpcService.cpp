/*
 * Answers IPC requests from a script, on one thread that polls a wake descriptor, the listener and
 * the connected peers. The constructor listens before it starts serve, so a client may connect as
 * soon as it returns. serve records a valid request under mutex_, then runs a copy of the current
 * script and sends what it answers. The destructor signals the wake descriptor and joins; serve
 * closes the remaining peers on its way out.
 */
#include "support/FakeXpcService.h"

#include "core/ipc/IPCSocket.h"
#include "core/ipc/XpcListener.h"
#include "support/FakeControlServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace quavermint::test {

// The pid keeps test processes that run side by side apart, and the atomic counter separates names
// within one process.
std::string FakeXpcService::uniqueName() {
    static std::atomic<int> counter{0};
    return "qm-test-xpc-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

FakeXpcService::FakeXpcService(std::string name) : name_(std::move(name)) {
    if (!listener_.listen(name_)) {
        throw std::runtime_error("FakeXpcService: cannot listen on " + name_);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Set before the thread starts, because serve calls the script without testing it for empty.
    script_ = [](const Request& request) { return standardAnswer(request); };
    thread_ = std::thread([this] { serve(); });
}

FakeXpcService::~FakeXpcService() {
    // An eventfd takes an 8-byte integer; adding a non-zero value makes it readable, which ends
    // the poll in serve.
    const std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
}

// The script must not be empty, as calling an empty std::function throws on the serving thread. A
// request already taken up keeps the script it copied.
void FakeXpcService::setScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::vector<FakeXpcService::Request> FakeXpcService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeXpcService::ignoredPackets() const {
    std::lock_guard lock(mutex_);
    return ignored_;
}

int FakeXpcService::peersAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool FakeXpcService::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

FakeXpcService::Answer FakeXpcService::standardAnswer(const Request& request) {
    FakeControlServer::Request asSocket;
    asSocket.header = request.header;
    asSocket.payload = request.payload;
    const auto replies = FakeControlServer::standardReply(asSocket);
    Answer answer;
    // Only the first reply is used. With none, the answer still goes out, but without a message.
    if (!replies.empty()) {
        answer.reply = replies.front();
    }
    return answer;
}

void FakeXpcService::serve() {
    std::vector<int> peers;
    for (;;) {
        // Rebuilt each round because peers come and go. Slots 0 and 1 are fixed and peers start at
        // 2, as the loop below expects; a peer accepted in this round is first polled in the next.
        std::vector<pollfd> entries{{wakeFd_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
        for (int peer : peers) {
            entries.push_back({peer, POLLIN, 0});
        }
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            continue;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            break;
        }
        if ((entries[1].revents & POLLIN) != 0) {
            const int peer = listener_.acceptPeer(0);
            if (peer >= 0) {
                peers.push_back(peer);
                std::lock_guard lock(mutex_);
                ++accepted_;
            }
        }
        std::vector<int> gone;
        for (std::size_t i = 2; i < entries.size(); ++i) {
            // Tests for any event, not just POLLIN, so a hang-up also reaches receiveXpcRequest,
            // whose Closed result gets the peer removed.
            if (entries[i].revents == 0) {
                continue;
            }
            const int peer = entries[i].fd;
            ipc::XpcRequest request;
            const ipc::XpcRequestResult result = ipc::receiveXpcRequest(peer, request, 0);
            if (result == ipc::XpcRequestResult::Closed) {
                gone.push_back(peer);
                continue;
            }
            if (result == ipc::XpcRequestResult::Ignored) {
                std::lock_guard lock(mutex_);
                ++ignored_;
                changed_.notify_all();
                continue;
            }
            if (result != ipc::XpcRequestResult::Request) {
                continue;
            }
            Request seen;
            seen.header = request.message.header();
            seen.payload.assign(request.message.payload(), request.message.payload() + seen.header.payloadLength);
            Script script;
            {
                // Recorded before answering, so a client that has its reply finds its request here.
                std::lock_guard lock(mutex_);
                script = script_;
                requests_.push_back(seen);
                changed_.notify_all();
            }
            // Runs without the lock, so a script may call requests or setScript on this object. It
            // runs on the serving thread, so other peers wait until it returns.
            const Answer answer = script(seen);
            // For a request with sequence 8 this reply carries 7, and the proper one follows with
            // 8. It goes out even when send is false.
            if (answer.staleReplyFirst) {
                ipc::sendXpcReply(peer, request.sequence - 1, answer.staleReplyFirst->data(),
                                  answer.staleReplyFirst->size(), answer.ringFd);
            }
            if (answer.send) {
                ipc::sendXpcReply(peer, request.sequence, answer.reply ? answer.reply->data() : nullptr,
                                  answer.reply ? answer.reply->size() : 0, answer.ringFd);
            }
        }
        for (int peer : gone) {
            // The number must leave the list too: a later accept can reuse it, and the old entry
            // would make it polled twice.
            std::erase(peers, peer);
            ipc::closeSocket(peer);
        }
    }
    for (int peer : peers) {
        ipc::closeSocket(peer);
    }
}

} // namespace quavermint::test
