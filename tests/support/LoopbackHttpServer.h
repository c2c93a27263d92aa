#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests of code that speaks HTTP. It serves one
// connection at a time on its own thread, answers every request with what the handler returns and
// closes the connection ("Connection: close"); it records every request it read.
//
// Loopback only, by construction. The handler runs on the server's thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::test {

class LoopbackHttpServer final {
public:
    struct Request {
        std::string method;
        std::string target;                         // "/path?query"
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::vector<std::string> headers; // complete lines without CRLF
        std::string body;
    };
    using Handler = std::function<Reply(const Request&)>;

    // Answers 200 with an empty body until a handler is set.
    LoopbackHttpServer();
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void setHandler(Handler handler);
    // Every later request gets `status` with an empty body.
    void answerWith(int status);

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path = "/") const;

    std::vector<Request> requests() const;
    size_t requestCount() const;

    // Blocks until at least `count` requests were read; false after `limit` (a hung test ends instead
    // of waiting forever; not a timing check).
    bool waitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
    void serve();
    void handleConnection(int fd);

    int listenFd_ = -1;
    int port_ = 0;

    mutable std::mutex mutex_; // guards handler_ and requests_
    mutable std::condition_variable requestArrived_;
    Handler handler_;
    std::vector<Request> requests_;

    std::thread thread_;
};

} // namespace quavermint::test
