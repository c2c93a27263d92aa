/*
 * Moves event files from a queue to the server on one worker thread. enqueue adds a path and wakes
 * run, which takes one file at a time under the mutex and calls send without it, so enqueue never
 * waits for a post. A temporary failure sets offline_, which holds the queue back until another
 * enqueue clears it; stop sets a deadline after which no further post begins.
 */
#include "core/telemetry/ReportSender.h"

#include "core/telemetry/FunnelTelemetry.h"
#include "core/telemetry/HttpClient.h"

#include <algorithm>
#include <system_error>

namespace quavermint::reporting {

namespace {
constexpr int kPostTimeoutMs = 10000;
}

// The thread starts in the initialiser list; thread_ is declared last, so everything run() uses is
// already constructed.
ReportSender::ReportSender(std::filesystem::path database, std::string endpoint)
    : store_(std::move(database)), endpoint_(std::move(endpoint)), thread_([this] { run(); }) {}

ReportSender::~ReportSender() {
    stop(std::chrono::milliseconds(0));
}

void ReportSender::enqueue(const std::filesystem::path& eventFile) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        offline_ = false; // a new event earns a new try
        queue_.push_back(eventFile);
    }
    cv_.notify_all();
}

void ReportSender::stop(std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(mutex_);
        // Only the first call sets the deadline; a later one, such as the destructor's, just waits
        // for the thread.
        if (!stopping_) {
            stopping_ = true;
            deadline_ = std::chrono::steady_clock::now() + grace;
        }
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void ReportSender::run() {
    for (;;) {
        std::filesystem::path file;
        int timeoutMs = kPostTimeoutMs;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || (!queue_.empty() && !offline_); });
            if (offline_ || queue_.empty()) {
                return; // stopping with nothing (more) we may send
            }
            if (stopping_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline_ - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    return;
                }
                // With 1500 ms left the post gets 1500 ms; with 12000 ms left it gets 10000.
                timeoutMs = static_cast<int>(std::min<long long>(left.count(), kPostTimeoutMs));
            }
            file = queue_.front();
            queue_.pop_front();
        }
        send(file, timeoutMs);
    }
}

void ReportSender::send(const std::filesystem::path& file, int timeoutMs) {
    const std::optional<std::filesystem::path> claimed = store_.claim(file);
    if (!claimed) {
        return; // sent or being sent by another process
    }
    const std::optional<std::string> body = readWholeFile(*claimed);
    if (!body) {
        // An unreadable file says nothing about the network, so offline_ stays unset and the queue
        // goes on.
        store_.release(*claimed, file);
        return;
    }
    const net::HttpResponse response = net::postJson(endpoint_, *body, timeoutMs);
    if (telemetry::judgeUploadStatus(response.status) == telemetry::UploadVerdict::Temporary) {
        store_.release(*claimed, file);
        std::lock_guard lock(mutex_);
        offline_ = true;
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(*claimed, ignored);
}

} // namespace quavermint::reporting
