#pragma once

// Posts stored events to the crash-report address on a thread of its own, so that reporting never
// waits for the network. Each file is claimed before it is posted (other processes share the folder);
// an accepted or refused event is deleted, one that met no answer, 5xx, 408 or 429 is given back to
// the folder and waits for the next start, together with the rest of this run's queue.
//
// Owned by the reporter; `enqueue` from any thread.
#include "core/telemetry/ReportStore.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace quavermint::reporting {

class ReportSender final {
public:
    ReportSender(std::filesystem::path database, std::string endpoint);
    ~ReportSender();
    ReportSender(const ReportSender&) = delete;
    ReportSender& operator=(const ReportSender&) = delete;

    void enqueue(const std::filesystem::path& eventFile);

    // Keeps sending for at most `grace` (a post in progress is finished), then ends the thread. What is
    // left stays on disk. Blocks the caller until the thread ended.
    void stop(std::chrono::milliseconds grace);

private:
    void run();
    void send(const std::filesystem::path& file, int timeoutMs);

    const ReportStore store_;
    const std::string endpoint_;

    std::mutex mutex_; // guards queue_, stopping_, deadline_, offline_
    std::condition_variable cv_;
    std::deque<std::filesystem::path> queue_;
    bool stopping_ = false;
    bool offline_ = false; // an upload failed: leave the rest for the next start
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
};

} // namespace quavermint::reporting
