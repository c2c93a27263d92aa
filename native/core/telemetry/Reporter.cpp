#include "core/telemetry/Reporter.h"

#include "core/telemetry/ReportStore.h"
#include "core/telemetry/TelemetryText.h"

#include <nlohmann/json.hpp>
#include <uuid/uuid.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quavermint::reporting {

namespace {

using nlohmann::json;

constexpr size_t kMaxBreadcrumbs = 100;
constexpr size_t kMaxAttachmentBytes = 1024 * 1024;
constexpr size_t kKeptEventFiles = 100;

std::string newId() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    std::string id;
    for (const char c : std::string(text)) {
        if (c != '-') {
            id += c;
        }
    }
    return id;
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The last kMaxAttachmentBytes of a file: the tail of a log is what matters.
std::optional<std::string> readTail(const std::string& path) {
    std::optional<std::string> text = readWholeFile(path);
    if (text && text->size() > kMaxAttachmentBytes) {
        text->erase(0, text->size() - kMaxAttachmentBytes);
    }
    return text;
}

struct StampedBreadcrumb {
    Breadcrumb crumb;
    long long epochMs;
};

// The process's reporter. `mutex` guards everything in it.
struct ReporterState {
    std::mutex mutex;
    bool running = false;
    Options options;
    std::unique_ptr<ReportStore> store;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> user;
    std::deque<StampedBreadcrumb> breadcrumbs;
    std::map<AttachmentId, std::string> attachments;
    AttachmentId nextAttachment = 1;
};

ReporterState& state() {
    static ReporterState reporter;
    return reporter;
}

json eventJson(const ReporterState& s, const Event& event, const std::string& id, long long nowMs) {
    json out = json::object();
    out["event_id"] = id;
    out["timestamp"] = telemetry::isoFromEpochMs(nowMs);
    out["level"] = levelName(event.level);
    if (!s.options.release.empty()) {
        out["release"] = s.options.release;
    }
    out["tags"] = s.tags;
    if (!s.user.empty()) {
        out["user"] = s.user;
    }
    json crumbs = json::array();
    for (const StampedBreadcrumb& b : s.breadcrumbs) {
        crumbs.push_back({{"timestamp", telemetry::isoFromEpochMs(b.epochMs)},
                          {"type", b.crumb.type},
                          {"category", b.crumb.category},
                          {"message", b.crumb.message}});
    }
    out["breadcrumbs"] = crumbs;
    out["exception"] = {{"values", json::array({{{"type", event.exceptionType}, {"value", event.exceptionValue}}})}};
    return out;
}

std::vector<std::string> attachedPaths(const ReporterState& s) {
    std::vector<std::string> paths = s.options.attachments;
    for (const auto& [id, path] : s.attachments) {
        paths.push_back(path);
    }
    return paths;
}

json attachmentsJson(const std::vector<std::string>& paths) {
    json out = json::array();
    for (const std::string& path : paths) {
        if (std::optional<std::string> content = readTail(path)) {
            out.push_back({{"filename", std::filesystem::path(path).filename().string()}, {"content", *content}});
        }
    }
    return out;
}

} // namespace

const char* levelName(Level level) {
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
    }
    return "error";
}

int init(const Options& options) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.running) {
        return kInitAlreadyRunning;
    }
    if (options.databasePath.empty()) {
        return kInitNoDatabase;
    }
    auto store = std::make_unique<ReportStore>(options.databasePath);
    if (!store->prepare()) {
        return kInitDatabaseFailed;
    }
    store->prune(kKeptEventFiles);
    s.options = options;
    s.store = std::move(store);
    s.running = true;
    return 0;
}

void close() {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.running) {
        return;
    }
    s.running = false;
    s.store.reset();
    s.tags.clear();
    s.user.clear();
    s.breadcrumbs.clear();
    s.attachments.clear();
}

bool isRunning() {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    return s.running;
}

void setTag(const std::string& key, const std::string& value) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.running) {
        s.tags[key] = value;
    }
}

void setUser(const std::map<std::string, std::string>& fields) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.running) {
        s.user = fields;
    }
}

void addBreadcrumb(const Breadcrumb& breadcrumb) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.running) {
        return;
    }
    s.breadcrumbs.push_back({breadcrumb, telemetry::nowEpochMs()});
    if (s.breadcrumbs.size() > kMaxBreadcrumbs) {
        s.breadcrumbs.pop_front();
    }
}

AttachmentId attachFile(const std::string& path) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.running || path.empty()) {
        return 0;
    }
    const AttachmentId id = s.nextAttachment++;
    s.attachments[id] = path;
    return id;
}

void removeAttachment(AttachmentId id) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    s.attachments.erase(id);
}

std::string captureEvent(const Event& event) {
    ReporterState& s = state();
    const std::string id = newId();
    json body;
    std::vector<std::string> paths;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running) {
            return {};
        }
        body = eventJson(s, event, id, telemetry::nowEpochMs());
        paths = attachedPaths(s);
    }
    body["attachments"] = attachmentsJson(paths);
    const std::string text = dump(body);
    std::lock_guard lock(s.mutex);
    if (!s.running || !s.store->writeEvent(id, text)) {
        return {};
    }
    return id;
}

void startSession() {}

void endSession() {}

} // namespace quavermint::reporting
