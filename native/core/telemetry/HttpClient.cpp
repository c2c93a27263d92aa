/*
 * Runs one blocking libcurl transfer per call: request makes a fresh handle, sets it up from the
 * caller's fields, performs it and returns either a status with a bounded body or an error text.
 * Two callbacks work during the transfer, one filling the response body and one watching the
 * caller's stop flag. A small owner struct frees the handle and the header list on every way out.
 */
#include "core/telemetry/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace quavermint::net {

namespace {

void initCurlOnce() {
    // Requests may start on several threads at once; call_once makes the others wait until the
    // process-wide set-up is finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Keeps the first kMaxResponseBody bytes and swallows the rest, so the transfer runs to its end.
size_t appendBounded(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() < kMaxResponseBody) {
        // With 262000 bytes stored and 1000 arriving, 144 are appended.
        body->append(data, std::min(bytes, kMaxResponseBody - body->size()));
    }
    // libcurl treats any other count as a write error and aborts, so dropped bytes are reported as
    // taken.
    return bytes;
}

// libcurl's progress callback: a non-zero answer ends the transfer.
int stopWhenAsked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Owns what one transfer allocates.
struct Transfer {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Transfer() {
        curl_slist_free_all(headers);
        if (handle) {
            curl_easy_cleanup(handle);
        }
    }
};

} // namespace

HttpResponse request(const HttpRequest& req) {
    initCurlOnce();
    HttpResponse response;
    Transfer transfer;
    CURL* curl = transfer.handle;
    if (!curl) {
        response.error = "curl_easy_init failed";
        return response;
    }
    for (const std::string& line : req.headers) {
        // A failed append returns null and leaves the old list as it was, so the list is replaced
        // only on success.
        if (curl_slist* grown = curl_slist_append(transfer.headers, line.c_str())) {
            transfer.headers = grown;
        }
    }
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    if (transfer.headers) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers);
    }
    if (!req.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so req.body must stay unchanged until the
        // transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBounded);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Addresses come from settings: never let one turn into a file read or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quavermint");
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (req.stop != nullptr) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopWhenAsked);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(req.stop));
        // libcurl calls the progress callback only when NOPROGRESS is 0; by default it is 1.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        response.error = curl_easy_strerror(code);
        response.stopped = code == CURLE_ABORTED_BY_CALLBACK;
        // status stays 0 here, which is how callers tell a transport failure from an HTTP answer.
        return response;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

HttpResponse postJson(const std::string& url, const std::string& body, int timeoutMs) {
    HttpRequest req;
    req.url = url;
    req.body = body;
    req.headers = {"Content-Type: application/json"};
    req.timeoutMs = timeoutMs;
    req.connectTimeoutMs = 5000;
    return request(req);
}

} // namespace quavermint::net
