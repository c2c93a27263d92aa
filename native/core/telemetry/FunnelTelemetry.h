#pragma once

// One funnel telemetry instance: the configuration, the spool and the uploader thread. The process
// holds one behind the free functions of core/telemetry/Telemetry.h; tests build their own with a
// manual UploadWaiter.
//
// Any thread may call `capture`; `start`, `flushAndStop` and `pendingCount` from any thread too. The
// destructor stops and joins a running uploader without a last upload.
#include "core/telemetry/Telemetry.h"
#include "core/telemetry/TelemetrySpool.h"
#include "core/telemetry/UploadWaiter.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quavermint::telemetry {

// Spool limits: 2 MiB and 30 days.
inline constexpr size_t kSpoolMaxBytes = 2097152;
inline constexpr long long kSpoolMaxAgeSeconds = 2592000;

// Back-off after failed uploads: 30 s, doubled after each further failure, at most 900 s.
inline constexpr int kFirstBackoffMs = 30000;
inline constexpr int kMaxBackoffMs = 900000;

// What a server's status means for the batch that was posted.
enum class UploadVerdict {
    Accepted,  // 2xx: drop the batch
    Refused,   // a status that will not change on retry: drop the batch
    Temporary, // no response, 5xx, 408 or 429: keep the batch and back off
};
UploadVerdict judgeUploadStatus(long status);

// {"events":[<line>,<line>,...]}
std::string uploadBody(const std::vector<std::string>& batch);

// One event line: "event_id", "ts", "anon_id", "machine_id"?, "component", "app_version"?, "platform"?,
// "os_version"?, "event", "tags" (empty keys left out).
std::string eventRecord(const Config& config, const std::string& eventId, long long epochMs, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& tags);

class FunnelTelemetry final {
public:
    explicit FunnelTelemetry(std::shared_ptr<UploadWaiter> waiter = std::make_shared<SteadyUploadWaiter>());
    ~FunnelTelemetry();
    FunnelTelemetry(const FunnelTelemetry&) = delete;
    FunnelTelemetry& operator=(const FunnelTelemetry&) = delete;

    void start(Config config);
    void capture(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags);
    void flushAndStop(int timeoutMs);
    size_t pendingCount() const;
    bool started() const { return started_.load(); }

private:
    void uploaderLoop();
    // One upload of the front batch: true when the pass succeeded (accepted, refused or nothing to send).
    bool uploadPass();
    void stopUploaderLocked(std::unique_lock<std::mutex>& lock);

    const std::shared_ptr<UploadWaiter> waiter_;

    // mutex_ guards config_, spool_, stop_ and uploader_; cv_ wakes the uploader.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<const Config> config_;
    std::shared_ptr<TelemetrySpool> spool_;
    bool stop_ = false;
    std::thread uploader_;
    // Written under mutex_ by start and flushAndStop; read by capture without the mutex.
    std::atomic<bool> started_{false};
};

} // namespace quavermint::telemetry
