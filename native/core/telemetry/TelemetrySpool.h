#pragma once

// The disk queue behind funnel telemetry: every captured event is appended before any upload is tried,
// the uploader claims batches from the front and forgets them once the server took them, and what is
// left at exit is loaded again by the next run. Bounded by age and by size; the oldest events go first.
//
// File: one event per line, "<epochMs>\t<json>\n", in capture order.
//
// Several processes share one file (the plug-in's hosts, each with its own spool object). The file is
// the queue: every operation reads it and writes it back under an advisory lock (flock on the sibling
// "<file>.lock", which is never replaced), so no process's rewrite drops another's appends. A batch
// being uploaded is moved out of the file into a claim file of its own ("<file>.claim.XXXXXX"), locked
// by its owner for as long as the upload runs: no other process uploads those events. A claim whose
// owner died (its lock is free) goes back to the front of the queue at the next claim.
//
// Any thread; every public operation holds the spool's mutex for its whole duration, file work
// included. No operation throws for file-system failures.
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
    // Puts a batch still claimed back into the queue.
    ~TelemetrySpool();
    TelemetrySpool(const TelemetrySpool&) = delete;
    TelemetrySpool& operator=(const TelemetrySpool&) = delete;

    // Queues one event and persists it. False when its line did not reach the file.
    bool append(long long epochMs, const std::string& json);

    // Copies of the first min(n, count) queued events, oldest first; nothing changes.
    std::vector<std::string> peek(size_t n) const;

    // Takes the first min(n, count) queued events out of the queue for this spool object to upload
    // and returns them, oldest first. A batch still claimed is settled as not taken first. Empty when
    // nothing is queued or the claim cannot be written (then the queue is unchanged).
    std::vector<std::string> claim(size_t n);
    // Ends the claim: `taken` forgets its events, otherwise they go back to the front of the queue.
    void settleClaim(bool taken);

    // Queued events, not counting claimed ones.
    size_t count() const;
    size_t sizeBytes() const;

    // Removes every queued event and leaves the file empty.
    void clear();

private:
    class FileLock;

    size_t trimLocked(long long nowMs);
    bool rewriteLocked();
    void loadLocked() const;
    void popFrontLocked();
    void recoverAbandonedClaimsLocked();
    void returnClaimLocked();

    const std::filesystem::path path_;
    const size_t maxBytes_;
    const long long maxAgeSeconds_;
    int lockFd_ = -1; // "<file>.lock", held open for flock

    mutable std::mutex mutex_; // guards everything below, and this process's use of the files
    // The queue as last read from the file; only meaningful under the file lock.
    mutable std::deque<SpoolEntry> entries_;
    mutable size_t bytes_ = 0; // the size the queue has as a file
    // The batch this object uploads: its claim file (held open and locked) and its events.
    std::filesystem::path claimPath_;
    int claimFd_ = -1;
    std::deque<SpoolEntry> claimed_;
};

} // namespace quavermint::telemetry
