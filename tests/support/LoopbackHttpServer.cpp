/*
 * Listens on a loopback port the kernel chose and plays the server side of one HTTP/1.1 exchange
 * per connection. A background thread runs serve(), which passes each accepted socket to
 * handleConnection(): it reads the head and the body, asks the handler for a reply, records the
 * request and sends the answer. Meanwhile the test's thread may swap the handler and read or await
 * the records, so both are shared under mutex_ once the thread runs. Connections are served in
 * turn, so a slow handler holds up the next client.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace quavermint::test {

namespace {

// std::tolower is undefined for negative values, which a plain char can hold for bytes above 127,
// hence the unsigned char parameter.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string{} : text.substr(first, last - first + 1);
}

// send() may take only part of the data, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
// client that has hung up into a false result; without it SIGPIPE could end the whole test
// process.
bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads more bytes into `buffer`; false at the end of the stream or on an error.
bool receiveMore(int fd, std::string& buffer) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

const char* reasonOf(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Handler{}) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("LoopbackHttpServer: socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one, for port_
    // and url().
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("LoopbackHttpServer: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses listenFd_ at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    ::shutdown(listenFd_, SHUT_RDWR); // wakes the accepting thread
    // The join comes before the close: otherwise the descriptor's number could be reused while
    // serve() still accepts on it.
    thread_.join();
    ::close(listenFd_);
}

void LoopbackHttpServer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void LoopbackHttpServer::answerWith(int status) {
    setHandler([status](const Request&) { return Reply{status, {}, {}}; });
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool LoopbackHttpServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return requestArrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::serve() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal or a client that gave up early leaves the listener usable. Other errors,
            // such as the one shutdown() causes, end the thread.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // shut down
        }
        handleConnection(fd);
        ::close(fd);
    }
}

void LoopbackHttpServer::handleConnection(int fd) {
    std::string buffer;
    size_t headerEnd;
    // The head may arrive in pieces, and the last piece may already hold the start of the body. A
    // client that closes before the blank line leaves no record.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!receiveMore(fd, buffer)) {
            return;
        }
    }
    Request request;
    const std::string head = buffer.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstBlank = requestLine.find(' ');
    const auto secondBlank = requestLine.find(' ', firstBlank + 1);
    request.method = requestLine.substr(0, firstBlank);
    // In "GET /a?b=1 HTTP/1.1" the blanks are at 3 and 10, so the target is the 6 characters from
    // index 4.
    request.target = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    // Each round starts behind the previous CRLF. Only the first colon splits a line, so "Host:
    // localhost:80" keeps its port; a repeated name keeps its last value.
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
    }
    if (lower(request.headers["expect"]) == "100-continue") {
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    // Without a Content-Length this is 0 and the recorded body stays empty. With 5, and "hel"
    // already read along with the head, the loop below waits for two more bytes.
    const size_t bodyLength = std::strtoul(request.headers["content-length"].c_str(), nullptr, 10);
    std::string body = buffer.substr(headerEnd + 4);
    while (body.size() < bodyLength) {
        if (!receiveMore(fd, body)) {
            return;
        }
    }
    request.body = body.substr(0, bodyLength);

    // Copied under the lock but called outside it, so a handler may itself call setHandler() or
    // requests() without a deadlock. Its own request is not recorded yet: during the first call
    // requestCount() is 0.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    const Reply reply = handler ? handler(request) : Reply{};
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    for (const std::string& line : reply.headers) {
        response += line + "\r\n";
    }
    response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    response += reply.body;
    {
        // Recorded before the answer goes out, so a caller that got its answer finds its request here.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    requestArrived_.notify_all();
    sendAll(fd, response);
}

} // namespace quavermint::test
