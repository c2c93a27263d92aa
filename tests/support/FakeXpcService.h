#pragma once

// A scripted stand-in for the service's XPC endpoint (the abstract seqpacket socket), built on the
// real server half (XpcListener). It listens on a unique name of the test's choosing, serves every
// peer on its own thread and answers each valid request as the script says: a reply message or
// none, optionally a descriptor handed over as the ring, or no answer at all.
#include "core/ipc/MessageHeader.h"
#include "core/ipc/XpcListener.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::test {

class FakeXpcService final {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Request {
        ipc::MessageHeader header{};
        Bytes payload;
    };

    struct Answer {
        bool send = true;              // false: leave the request unanswered
        std::optional<Bytes> reply;    // the reply message; none: a reply without one
        int ringFd = -1;               // handed over with the reply; the service keeps its own copy
        // Sent before this answer, as if an earlier reply had arrived late (sequence of an older request).
        std::optional<Bytes> staleReplyFirst;
    };

    using Script = std::function<Answer(const Request&)>;

    // A name no other test uses: "qm-test-xpc-<pid>-<counter>".
    static std::string uniqueName();

    // Listens on `name` and serves with standardAnswer (replies as FakeControlServer::standardReply
    // does, no ring). Throws std::runtime_error when the name cannot be bound.
    explicit FakeXpcService(std::string name);
    ~FakeXpcService();
    FakeXpcService(const FakeXpcService&) = delete;
    FakeXpcService& operator=(const FakeXpcService&) = delete;

    const std::string& name() const { return name_; }
    void setScript(Script script);
    std::vector<Request> requests() const;
    // Invalid packets the service ignored (no reply sent).
    int ignoredPackets() const;
    int peersAccepted() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    static Answer standardAnswer(const Request& request);

private:
    void serve();

    std::string name_;
    ipc::XpcListener listener_;
    int wakeFd_ = -1;

    mutable std::mutex mutex_;     // guards everything below
    mutable std::condition_variable changed_;
    Script script_;
    std::vector<Request> requests_;
    int ignored_ = 0;
    int accepted_ = 0;

    std::thread thread_;           // owns the peer descriptors
};

} // namespace quavermint::test
