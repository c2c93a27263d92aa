#pragma once

// A minimal synchronous HTTP client on libcurl (namespace quavermint::net). Telemetry posts its batches
// with it and the reporting layer its events.
//
// A request blocks the calling thread until it completes, fails or times out. Transport failures come
// back as status 0 with an error text, never as an exception. Any thread; several requests may run at
// once (each has its own handle).
#include <atomic>
#include <string>
#include <vector>

namespace quavermint::net {

struct HttpRequest {
    std::string url;
    std::string body;                 // non-empty: the request is a POST of exactly these bytes
    std::vector<std::string> headers; // complete lines, "Content-Type: application/json"
    int timeoutMs = 10000;            // the whole transfer
    int connectTimeoutMs = 5000;      // the connection phase
    // When set: the transfer is abandoned once it reads true (libcurl looks at it about once a
    // second while it waits, more often while data flows), so an owner that quits need not wait
    // out the time-out. Must outlive the request.
    const std::atomic<bool>* stop = nullptr;
};

struct HttpResponse {
    long status = 0;   // 0: no response arrived
    std::string body;  // the first kMaxResponseBody bytes; the rest is received and dropped
    std::string error; // empty on success
    bool stopped = false; // ended early because `stop` read true
};

inline constexpr std::size_t kMaxResponseBody = 262144;

// One request. Redirects are returned, never followed; TLS peers and host names are verified; only
// http and https are spoken; compressed answers are decoded.
HttpResponse request(const HttpRequest& request);

// POST with "Content-Type: application/json", the given transfer time-out and a 5000 ms connect
// time-out.
HttpResponse postJson(const std::string& url, const std::string& body, int timeoutMs);

} // namespace quavermint::net
