#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quavermint {

// Measures a folder's size on a thread of its own, one measurement at a time, so that a large or
// slow folder never holds up the message thread: request() and takeResult() never wait for a
// measurement, and a request made while one runs is carried out once it ends. The thread starts
// with the first request and lives as long as the scanner, which its owner (the recorder) keeps
// for the plug-in instance's life; destroying the scanner waits for a measurement still running.
class FolderSizeScanner final {
public:
    // `measure` runs on the scanner's thread; it may block on the file system.
    explicit FolderSizeScanner(std::function<std::int64_t()> measure);
    ~FolderSizeScanner();
    FolderSizeScanner(const FolderSizeScanner&) = delete;
    FolderSizeScanner& operator=(const FolderSizeScanner&) = delete;

    // Any one thread (the message thread). Asks for a fresh measurement.
    void request();
    // The same thread. The newest finished measurement, handed over once; empty while none arrived.
    std::optional<std::int64_t> takeResult();

private:
    void run();

    const std::function<std::int64_t()> measure;

    std::mutex mutex;            // guards requested and stopping
    std::condition_variable wake;
    bool requested = false;
    bool stopping = false;

    // Written by the scanner's thread, exchanged by the requesting thread; -1 for none.
    std::atomic<std::int64_t> result{-1};
    std::thread thread; // started by the first request()
};

} // namespace quavermint
