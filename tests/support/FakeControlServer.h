#pragma once

// A scripted stand-in for the service's control socket, for tests of anything that talks to the
// service (the client, the application's worker, the plug-in, the driver). It listens on a path of
// the test's choosing (never the real one), accepts any number of clients on its own thread, reads
// one framed message at a time and answers with whatever the script returns: whole replies,
// notifications in front of a reply, broken bytes, or nothing at all.
//
//     test::TempDir dir;
//     test::FakeControlServer server((dir / "ctl").string());
//     server.setScript([](const auto& request) {
//         return std::vector{test::FakeControlServer::standardReply(request)};
//     });
#include "core/ipc/Message.h"
#include "core/ipc/MessageHeader.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::test {

class FakeControlServer final {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Request {
        ipc::MessageHeader header{};
        Bytes payload;
        int connection = 0;        // 1 for the first accepted client, 2 for the next, ...
    };

    // What to send back for one request: each chunk is sent as is, in order. No chunk: silence.
    using Script = std::function<std::vector<Bytes>(const Request&)>;

    // Listens at `socketPath` and starts serving with standardReply. Throws std::runtime_error when
    // the socket cannot be created.
    explicit FakeControlServer(std::string socketPath);
    ~FakeControlServer();
    FakeControlServer(const FakeControlServer&) = delete;
    FakeControlServer& operator=(const FakeControlServer&) = delete;

    const std::string& path() const { return path_; }

    // Replaces the script; applies from the next request on. Any thread.
    void setScript(Script script);

    // Sends bytes to every connected client now (a notification outside any exchange).
    void push(const Bytes& bytes);

    // Closes every client connection (the clients see the peer gone); the listener stays.
    void dropClients();

    std::vector<Request> requests() const;
    int connectionsAccepted() const;

    // Blocks until at least `count` requests arrived or `limit` passed; true when they did.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Message helpers for scripts.
    static Bytes message(std::uint32_t type, const void* payload = nullptr, std::size_t length = 0);
    template <class Record>
    static Bytes message(std::uint32_t type, const Record& record) {
        return message(type, &record, sizeof record);
    }
    // What a healthy service answers: the right reply type with a plausible payload (StartCapture
    // ok at 48 kHz stereo on the ring "/qm-test-ring", StopCapture ok, QueryStatus idle, ...);
    // nothing for a type without a handler.
    static std::vector<Bytes> standardReply(const Request& request);

private:
    void serve();
    void serveClient(int fd, int connection);

    std::string path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;              // eventfd: stops the serving thread

    mutable std::mutex mutex_;     // guards everything below
    mutable std::condition_variable changed_;
    Script script_;
    std::vector<Request> requests_;
    std::vector<std::pair<int, int>> clients_; // descriptor, connection number
    int accepted_ = 0;
    bool dropRequested_ = false;

    std::thread thread_;
};

} // namespace quavermint::test
