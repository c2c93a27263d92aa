/*
 * Collects named events in a spool and posts them in batches from a background thread. capture
 * builds a JSON record and appends it; uploaderLoop waits for the interval, the threshold or a
 * stop, and uploadPass claims a batch, posts it and settles the claim by the server's answer.
 * mutex_ guards the pointers and the stop flag, while spool and network work runs on shared_ptr
 * copies outside it. flushAndStop ends the thread before making one last upload.
 */
#include "core/telemetry/FunnelTelemetry.h"

#include "core/log/Log.h"
#include "core/telemetry/HttpClient.h"
#include "core/util/AnonymousUserId.h"

namespace quavermint::telemetry {

namespace {

constexpr size_t kMaxBatch = 100;
constexpr int kUploadTimeoutMs = 10000;

// Starts with a comma, so the object must already have a member. The value goes in as it is;
// callers escape it first.
void addMember(std::string& out, const char* key, const std::string& escapedValue) {
    out += ",\"";
    out += key;
    out += "\":\"";
    out += escapedValue;
    out += '"';
}

void addOptionalMember(std::string& out, const char* key, const std::string& value) {
    if (!value.empty()) {
        addMember(out, key, jsonEscape(value));
    }
}

int nextBackoffMs(int backoffMs) {
    // Doubled in 64 bits so it cannot overflow. Landing exactly on kMaxBackoffMs matters because
    // uploaderLoop compares for equality before it warns.
    const long long doubled = 2LL * backoffMs;
    return doubled >= kMaxBackoffMs - 1 ? kMaxBackoffMs : static_cast<int>(doubled);
}

} // namespace

UploadVerdict judgeUploadStatus(long status) {
    if (status >= 200 && status <= 299) {
        return UploadVerdict::Accepted;
    }
    // Request time-out and too-many-requests are the server asking us to come back later.
    if (status == 0 || status >= 500 || status == 408 || status == 429) {
        return UploadVerdict::Temporary;
    }
    // What remains, such as 400 or 404, is not expected to improve by sending the same batch
    // again.
    return UploadVerdict::Refused;
}

std::string uploadBody(const std::vector<std::string>& batch) {
    std::string body = "{\"events\":[";
    for (size_t i = 0; i < batch.size(); ++i) {
        if (i > 0) {
            body += ',';
        }
        // Batch items are complete JSON objects already, so they are joined without quoting: two
        // items a and b give {"events":[a,b]}.
        body += batch[i];
    }
    body += "]}";
    return body;
}

std::string eventRecord(const Config& config, const std::string& eventId, long long epochMs, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& tags) {
    // The id is inserted unescaped, which suits the UUID that capture passes. Being first, it also
    // provides the member that addMember's leading comma needs.
    std::string out = "{\"event_id\":\"" + eventId + "\"";
    addMember(out, "ts", isoFromEpochMs(epochMs));
    addMember(out, "anon_id", jsonEscape(config.anonId));
    addOptionalMember(out, "machine_id", config.machineId);
    addMember(out, "component", jsonEscape(config.component));
    addOptionalMember(out, "app_version", config.appVersion);
    addOptionalMember(out, "platform", config.platform);
    addOptionalMember(out, "os_version", config.osVersion);
    addMember(out, "event", jsonEscape(name));
    out += ",\"tags\":{";
    // Tracks whether a tag has been written rather than the position in the list, so a skipped
    // empty key leaves no stray comma.
    bool first = true;
    for (const auto& [key, value] : tags) {
        if (key.empty()) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        out += '"' + jsonEscape(key) + "\":\"" + jsonEscape(value) + '"';
    }
    out += "}}";
    return out;
}

FunnelTelemetry::FunnelTelemetry(std::shared_ptr<UploadWaiter> waiter) : waiter_(std::move(waiter)) {}

FunnelTelemetry::~FunnelTelemetry() {
    std::unique_lock lock(mutex_);
    stopUploaderLocked(lock);
}

void FunnelTelemetry::start(Config config) {
    std::lock_guard lock(mutex_);
    if (started_.load()) {
        return;
    }
    if (config.endpoint.empty() || config.anonId.empty() || config.component.empty()) {
        return;
    }
    // Both 0 and anything above the limit become kMaxBatch: 250 turns into 100, while 40 stays.
    if (config.batchSize == 0 || config.batchSize > kMaxBatch) {
        config.batchSize = kMaxBatch;
    }
    try {
        config_ = std::make_shared<const Config>(config);
        spool_ = std::make_shared<TelemetrySpool>(config.spoolPath, kSpoolMaxBytes, kSpoolMaxAgeSeconds);
        // config_, spool_ and stop_ are set before the thread exists, because the loop uses
        // config_ without a null check. The new thread then waits for mutex_ until start returns.
        stop_ = false;
        uploader_ = std::thread([this] { uploaderLoop(); });
    } catch (...) {
        // No memory or no thread to spare: telemetry stays off for this process.
        config_.reset();
        spool_.reset();
        return;
    }
    // Set last, so capture does not pass its first check until everything is in place.
    started_.store(true);
    QM_LOG_INFO("Telemetry: armed for component={} version={} spool={} ({} pending from a previous run)",
                config.component, config.appVersion, config.spoolPath, spool_->count());
}

void FunnelTelemetry::capture(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags) {
    if (!started_.load() || name.empty()) {
        return;
    }
    // The copies keep the spool and settings alive if flushAndStop resets the members meanwhile,
    // and let the append run without holding mutex_.
    std::shared_ptr<TelemetrySpool> spool;
    std::shared_ptr<const Config> config;
    {
        std::lock_guard lock(mutex_);
        spool = spool_;
        config = config_;
    }
    if (!spool || !config) {
        return;
    }
    try {
        const long long now = nowEpochMs();
        spool->append(now, eventRecord(*config, makeRandomUuid(), now, name, tags));
        if (spool->count() >= config->flushThreshold) {
            // Taking the mutex orders this wake-up after the uploader's last look at the spool.
            { std::lock_guard lock(mutex_); }
            cv_.notify_all();
        }
    } catch (...) {
        // An event that cannot be built or spooled is dropped: telemetry must never hurt its caller.
    }
}

void FunnelTelemetry::uploaderLoop() {
    int backoffMs = kFirstBackoffMs;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Needs no null check: flushAndStop resets config_ only after this thread has been
            // joined.
            const size_t threshold = config_->flushThreshold;
            waiter_->waitFor(lock, cv_, std::chrono::milliseconds(config_->uploadIntervalMs),
                             [&] { return stop_ || (spool_ && spool_->count() >= threshold); });
            if (stop_) {
                return;
            }
        }
        // True also covers an empty spool and a refused batch; only a temporary failure leads to
        // the backoff below.
        if (uploadPass()) {
            backoffMs = kFirstBackoffMs;
            continue;
        }
        std::unique_lock lock(mutex_);
        if (backoffMs == kMaxBackoffMs) {
            QM_LOG_WARN("Telemetry: uploads still failing, {} event(s) held in the spool",
                        spool_ ? spool_->count() : 0);
        }
        // The predicate looks at stop_ alone, so newly captured events do not cut the backoff
        // short.
        waiter_->waitFor(lock, cv_, std::chrono::milliseconds(backoffMs), [&] { return stop_; });
        if (stop_) {
            return;
        }
        backoffMs = nextBackoffMs(backoffMs);
    }
}

bool FunnelTelemetry::uploadPass() {
    std::shared_ptr<TelemetrySpool> spool;
    std::shared_ptr<const Config> config;
    {
        std::lock_guard lock(mutex_);
        spool = spool_;
        config = config_;
    }
    if (!spool) {
        return true;
    }
    const std::vector<std::string> batch = spool->claim(config->batchSize);
    if (batch.empty()) {
        return true;
    }
    const net::HttpResponse response = net::postJson(config->endpoint, uploadBody(batch), kUploadTimeoutMs);
    const bool temporary = judgeUploadStatus(response.status) == UploadVerdict::Temporary;
    // Accepted and refused batches are both settled with true, so a batch the server rejects does
    // not hold up later ones. Only a temporary failure settles with false.
    spool->settleClaim(!temporary);
    return !temporary;
}

void FunnelTelemetry::flushAndStop(int timeoutMs) {
    std::unique_lock lock(mutex_);
    // A call made while another is still flushing finds stop_ set and returns without waiting for
    // it.
    if (!started_.load() || stop_) {
        return;
    }
    // The uploader must be gone before the claim below, otherwise two threads could have a batch
    // claimed at the same time.
    stopUploaderLocked(lock);
    const std::shared_ptr<TelemetrySpool> spool = spool_;
    const std::shared_ptr<const Config> config = config_;
    // The post may take as long as timeoutMs, and capture and pendingCount need the mutex in the
    // meantime.
    lock.unlock();

    if (spool) {
        const std::vector<std::string> batch = spool->claim(config->batchSize);
        if (!batch.empty()) {
            const net::HttpResponse response = net::postJson(config->endpoint, uploadBody(batch), timeoutMs);
            // Stricter than uploadPass: here a refused batch is settled with false as well.
            spool->settleClaim(judgeUploadStatus(response.status) == UploadVerdict::Accepted);
        }
    }

    lock.lock();
    // With started_ cleared, start can arm telemetry again, and it resets stop_ itself.
    started_.store(false);
    spool_.reset();
    config_.reset();
}

// Sets the stop flag, wakes the uploader and joins it; the mutex is released while joining.
void FunnelTelemetry::stopUploaderLocked(std::unique_lock<std::mutex>& lock) {
    stop_ = true;
    // Moving the thread out leaves uploader_ empty, so a second call, such as the destructor after
    // flushAndStop, finds nothing to join.
    std::thread uploader = std::move(uploader_);
    // The uploader needs this mutex to notice stop_ and return, so joining with it held would
    // deadlock.
    lock.unlock();
    cv_.notify_all();
    if (uploader.joinable()) {
        uploader.join();
    }
    lock.lock();
}

size_t FunnelTelemetry::pendingCount() const {
    std::shared_ptr<TelemetrySpool> spool;
    {
        std::lock_guard lock(mutex_);
        spool = spool_;
    }
    // The count is taken on the copy, outside mutex_, and is 0 before start and after
    // flushAndStop.
    return started_.load() && spool ? spool->count() : 0;
}

} // namespace quavermint::telemetry
