#pragma once

// The disk queue behind funnel telemetry: every captured event is appended before any upload is tried,
// the uploader reads batches from the front and drops them once the server took them, and what is left
// at exit is loaded again by the next run. Bounded by age and by size; the oldest events go first.
//
// File: one event per line, "<epochMs>\t<json>\n", in capture order.
//
// Any thread; every public operation holds the spool's mutex for its whole duration, file work
// included. No operation throws for file-system failures. Several processes may share one file (the
// plug-in's hosts): they do not coordinate, each appends and rewrites from its own queue.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quavermint::telemetry {

struct SpoolEntry {
    long long epochMs = 0;
    std::string json;
};

class TelemetrySpool final {
public:
    // Loads what the file holds (damaged lines are skipped) and trims it by age and size.
    TelemetrySpool(std::filesystem::path path, size_t maxBytes, long long maxAgeSeconds);
    TelemetrySpool(const TelemetrySpool&) = delete;
    TelemetrySpool& operator=(const TelemetrySpool&) = delete;

    // Queues one event and persists it. False when its line did not reach the file (the event stays
    // queued and reaches the file with the next successful rewrite).
    bool append(long long epochMs, const std::string& json);

    // Copies of the first min(n, count) events, oldest first.
    std::vector<std::string> peek(size_t n) const;

    // Removes the first min(n, count) events and rewrites the file (also for n = 0).
    void drop(size_t n);

    size_t count() const;
    size_t sizeBytes() const;

    // Removes every event and leaves the file empty.
    void clear();

private:
    size_t trimLocked(long long nowMs);
    bool rewriteLocked();
    void loadLocked();
    void popFrontLocked();

    const std::filesystem::path path_;
    const size_t maxBytes_;
    const long long maxAgeSeconds_;

    mutable std::mutex mutex_; // guards entries_ and bytes_, and the file
    std::deque<SpoolEntry> entries_;
    size_t bytes_ = 0; // the size the queue has as a file
};

} // namespace quavermint::telemetry
