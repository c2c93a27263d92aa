/*
 * Keeps the process's reporting scope in one mutex-guarded state and turns captured events,
 * sessions and the leftovers of earlier runs into JSON files. storeLocked writes each file through
 * the store and, when there is a sender, queues it for upload. init has to come first: before it
 * and after close, calls that would record something do nothing. Changes to tags, user and
 * breadcrumbs also publish a snapshot to the crash handler, and the next init rebuilds a crash
 * record holding such a snapshot into a fatal event.
 */
#include "core/telemetry/Reporter.h"

#include "core/telemetry/CrashSignalHandler.h"
#include "core/telemetry/ReportSender.h"
#include "core/telemetry/ReportStore.h"
#include "core/telemetry/TelemetryText.h"
#include "core/util/AtomicFileWrite.h"

#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace quavermint::reporting {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr size_t kMaxBreadcrumbs = 100;
constexpr size_t kSnapshotBreadcrumbs = 20;
constexpr size_t kMaxAttachmentBytes = 1024 * 1024;
constexpr size_t kKeptEventFiles = 100;
constexpr auto kCloseGrace = std::chrono::milliseconds(2000);

std::string newId() {
    uuid_t raw;
    uuid_generate_random(raw);
    // uuid_unparse_lower writes 36 characters and a null byte; without its four hyphens the id has
    // 32 hex digits.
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
    // The replace handler substitutes invalid UTF-8, where the default one would throw. Log tails
    // need this, as readTail may cut in the middle of a character.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> parse(const std::string& text) {
    // With exceptions turned off, damaged text gives a discarded value. Anything but an object is
    // refused too, so callers can look up keys at once.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// Field readers for records written by other runs: a field of the wrong type counts as missing.
std::string textField(const json& object, const char* key, const std::string& fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

long long numberField(const json& object, const char* key, long long fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<long long>() : fallback;
}

bool processRuns(long long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The last kMaxAttachmentBytes of a file: the tail of a log is what matters.
std::optional<std::string> readTail(const std::string& path) {
    std::optional<std::string> text = readWholeFile(path);
    if (text && text->size() > kMaxAttachmentBytes) {
        // A file of 1048676 bytes loses its first 100.
        text->erase(0, text->size() - kMaxAttachmentBytes);
    }
    return text;
}

json attachmentsJson(const std::vector<std::string>& paths) {
    json out = json::array();
    for (const std::string& path : paths) {
        // A file that cannot be read is left out, and the event goes on without it.
        if (std::optional<std::string> content = readTail(path)) {
            out.push_back({{"filename", fs::path(path).filename().string()}, {"content", *content}});
        }
    }
    return out;
}

json exceptionJson(const std::string& type, const std::string& value) {
    // Spelling out json::array keeps the single entry inside a list:
    // {"values":[{"type":...,"value":...}]}.
    return {{"values", json::array({{{"type", type}, {"value", value}}})}};
}

// Reporting must never take its caller down: a failure inside (memory, a damaged record) loses that
// one piece of work and nothing else.
template <typename Work>
bool guarded(Work&& work) {
    // Nothing is rolled back: what the work changed before it threw stays changed.
    try {
        work();
        return true;
    } catch (...) {
        return false;
    }
}

struct StampedBreadcrumb {
    Breadcrumb crumb;
    long long epochMs;
};

struct Session {
    std::string sid;
    long long startedMs = 0;
};

// The process's reporter. `mutex` guards everything in it.
struct ReporterState {
    std::mutex mutex;
    bool running = false;
    Options options;
    std::string runId; // names this run's crash record and session file
    std::unique_ptr<ReportStore> store;
    std::unique_ptr<ReportSender> sender;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> user;
    std::deque<StampedBreadcrumb> breadcrumbs;
    std::map<AttachmentId, std::string> attachments;
    // Handles start at 1 because attachFile answers 0 for a refusal. close leaves the counter
    // alone, so an old handle cannot match an attachment added after a new init.
    AttachmentId nextAttachment = 1;
    std::optional<Session> session;
};

ReporterState& state() {
    static ReporterState reporter;
    return reporter;
}

json breadcrumbsJson(const ReporterState& s, size_t newest) {
    json crumbs = json::array();
    // With 45 breadcrumbs and newest 20, the first 25 are skipped; the comparison keeps the
    // subtraction from wrapping when there are fewer.
    const size_t skip = s.breadcrumbs.size() > newest ? s.breadcrumbs.size() - newest : 0;
    for (size_t i = skip; i < s.breadcrumbs.size(); ++i) {
        const StampedBreadcrumb& b = s.breadcrumbs[i];
        crumbs.push_back({{"timestamp", telemetry::isoFromEpochMs(b.epochMs)},
                          {"type", b.crumb.type},
                          {"category", b.crumb.category},
                          {"message", b.crumb.message}});
    }
    return crumbs;
}

void addScope(json& out, const ReporterState& s) {
    if (!s.options.release.empty()) {
        out["release"] = s.options.release;
    }
    // Tags are written even when there are none, as an empty object; release and user are left out
    // when empty.
    out["tags"] = s.tags;
    if (!s.user.empty()) {
        out["user"] = s.user;
    }
}

// What a crash record carries of the scope; refreshed after every scope change.
void publishCrashContextLocked(const ReporterState& s) {
    // Nothing is built without a handler to receive it; init publishes the first snapshot once the
    // handler is in place.
    if (!crash::installed()) {
        return;
    }
    guarded([&] {
    json context = json::object();
    addScope(context, s);
    // Only the paths are recorded; convertCrashRecord reads the files themselves in a later run.
    context["attachments"] = s.options.attachments;
    context["breadcrumbs"] = breadcrumbsJson(s, kSnapshotBreadcrumbs);
    std::string text = dump(context);
    // A snapshot that is too long gives up its breadcrumbs and keeps release, tags, user and
    // attachment paths.
    if (text.size() > crash::kMaxContextBytes) {
        context.erase("breadcrumbs");
        text = dump(context);
    }
    crash::publishContext(text);
    });
}

// Needs the mutex held and the store present. The file is on disk before it is queued, so without
// a sender it simply waits there. A failed write leaves `written` untouched, which is how
// captureEventUnguarded notices it.
void storeLocked(ReporterState& s, const std::string& id, const std::string& text, fs::path* written = nullptr) {
    const std::optional<fs::path> file = s.store->writeEvent(id, text);
    if (file && s.sender) {
        s.sender->enqueue(*file);
    }
    if (file && written) {
        *written = *file;
    }
}

// A session started at 1000 ms and reported at 3500 ms has a duration of 2.5 seconds.
json sessionJson(const ReporterState& s, const Session& session, const std::string& status, long long nowMs) {
    json out = {{"type", "session"},
                {"sid", session.sid},
                {"status", status},
                {"started", telemetry::isoFromEpochMs(session.startedMs)},
                {"timestamp", telemetry::isoFromEpochMs(nowMs)},
                {"duration", static_cast<double>(nowMs - session.startedMs) / 1000.0}};
    if (const auto id = s.user.find("id"); id != s.user.end()) {
        out["did"] = id->second;
    }
    if (!s.options.release.empty()) {
        out["release"] = s.options.release;
    }
    return out;
}

// The crash record has the same run id as its stem, which lets convertOrphanSession match the two.
fs::path sessionFile(const ReporterState& s) {
    return s.store->sessionsDir() / (s.runId + ".json");
}

// A crash record of an earlier run becomes a fatal event carrying the scope it was recorded with.
void convertCrashRecord(ReporterState& s, const fs::path& record, std::set<std::string>& crashedRuns) {
    // Several processes may start at once; the claim lets just one of them convert the record.
    const std::optional<fs::path> claimed = s.store->claim(record);
    if (!claimed) {
        return;
    }
    // An unreadable or damaged record becomes an empty object, so the crash is still reported,
    // with the fallbacks below: name "signal", process 0 and the current time.
    const json crashed = parse(readWholeFile(*claimed).value_or("")).value_or(json::object());
    const auto contextField = crashed.find("context");
    const json context =
        contextField != crashed.end() && contextField->is_object() ? *contextField : json::object();
    const std::string name = textField(crashed, "name", "signal");
    const long long pid = numberField(crashed, "pid", 0);
    const long long timeMs = numberField(crashed, "time_ms", telemetry::nowEpochMs());

    json event = json::object();
    const std::string id = newId();
    event["type"] = "event";
    event["event_id"] = id;
    event["timestamp"] = telemetry::isoFromEpochMs(timeMs);
    event["level"] = levelName(Level::Fatal);
    for (const char* key : {"release", "tags", "user", "breadcrumbs"}) {
        // These fields come from the snapshot and not through addScope, so the event describes the
        // run that crashed and not this one.
        if (context.contains(key)) {
            event[key] = context[key];
        }
    }
    event["exception"] = exceptionJson(
        name, "Fatal signal " + std::to_string(numberField(crashed, "signal", 0)) + " in process " + std::to_string(pid));
    std::vector<std::string> paths;
    if (context.contains("attachments") && context["attachments"].is_array()) {
        for (const json& path : context["attachments"]) {
            if (path.is_string()) {
                paths.push_back(path.get<std::string>());
            }
        }
    }
    event["attachments"] = attachmentsJson(paths);
    storeLocked(s, id, dump(event));
    // `record` is the name from before the claim, so its stem is the bare run id; the claimed name
    // would not match a session file.
    crashedRuns.insert(record.stem().string());
    std::error_code ignored;
    // The record goes last: if this process dies earlier, the claimed file is still there for
    // recoverAbandonedClaims to give back.
    fs::remove(*claimed, ignored);
}

// A session file left by a process that no longer runs: it ended "crashed" (a crash record of its run
// was found) or "abnormal".
void convertOrphanSession(ReporterState& s, const fs::path& file, const std::set<std::string>& crashedRuns) {
    const std::optional<json> saved = parse(readWholeFile(file).value_or(""));
    // This comes before the claim, because renaming the file would take it away from a process
    // that is still using it.
    if (saved && processRuns(numberField(*saved, "pid", 0))) {
        return; // another running process's session
    }
    const std::optional<fs::path> claimed = s.store->claim(file);
    if (!claimed) {
        return;
    }
    // A file that cannot be parsed gives no report but is still removed, so it does not come back
    // at the next start.
    if (saved) {
        json update = *saved;
        update.erase("pid");
        update["status"] = crashedRuns.count(file.stem().string()) ? "crashed" : "abnormal";
        update["timestamp"] = telemetry::isoFromEpochMs(telemetry::nowEpochMs());
        storeLocked(s, newId(), dump(update));
    }
    std::error_code ignored;
    fs::remove(*claimed, ignored);
}

// The order matters. Abandoned claims get their .json names back first so that the walk over the
// crash folder finds them, and crash records are converted before sessions because they fill
// crashedRuns, which decides between "crashed" and "abnormal".
void recoverEarlierRunsLocked(ReporterState& s) {
    s.store->recoverAbandonedClaims();
    std::set<std::string> crashedRuns;
    std::error_code error;
    for (fs::directory_iterator it(s.store->crashesDir(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".json") {
            // Guarded one by one, so a record that fails does not keep the rest from being
            // converted.
            guarded([&] { convertCrashRecord(s, it->path(), crashedRuns); });
        }
    }
    for (fs::directory_iterator it(s.store->sessionsDir(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".json") {
            guarded([&] { convertOrphanSession(s, it->path(), crashedRuns); });
        }
    }
}

void endSessionLocked(ReporterState& s) {
    // Without an open session this does nothing, so startSession and close can call it without
    // asking.
    if (!s.session) {
        return;
    }
    storeLocked(s, newId(), dump(sessionJson(s, *s.session, "exited", telemetry::nowEpochMs())));
    std::error_code ignored;
    fs::remove(sessionFile(s), ignored);
    s.session.reset();
}

std::string captureEventUnguarded(const Event& event);

} // namespace

const char* levelName(Level level) {
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
    }
    // Reached only with a value outside the enumeration, such as a cast integer.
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
    // The store stays local until its folders exist, so a failed init leaves the state untouched
    // and may be tried again.
    auto store = std::make_unique<ReportStore>(options.databasePath);
    if (!store->prepare()) {
        return kInitDatabaseFailed;
    }
    s.options = options;
    s.runId = newId();
    s.store = std::move(store);
    s.running = true;

    // Each step below may fail on its own (a damaged folder, no thread to spare): the reporter then
    // runs without that piece rather than not at all.
    guarded([&] { recoverEarlierRunsLocked(s); });
    // Pruning follows recovery so that the recovered events count towards the limit, and precedes
    // the sender so that no file removed here is queued.
    guarded([&] { s.store->prune(kKeptEventFiles); });
    if (!options.endpoint.empty()) {
        guarded([&] {
            // While recovery ran there was no sender, so storeLocked only wrote files. Queuing the
            // whole folder now picks up those events once, together with the unsent ones of
            // earlier runs.
            s.sender = std::make_unique<ReportSender>(options.databasePath, options.endpoint);
            for (const fs::path& file : s.store->pendingEvents()) {
                s.sender->enqueue(file);
            }
        });
    }
    if (options.crashHandler && crash::install((s.store->crashesDir() / (s.runId + ".json")).string())) {
        // Publishing at once gives a crash before the first scope change its release and
        // attachment paths.
        publishCrashContextLocked(s);
    }
    return 0;
}

void close() {
    ReporterState& s = state();
    // Declared outside the locked block so that the sender outlives it and is stopped and
    // destroyed with the mutex free.
    std::unique_ptr<ReportSender> sender;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running) {
            return;
        }
        // This needs the store, the user and the sender, so it must run before they are cleared or
        // moved; the session's report can then still go out within the grace period.
        guarded([&] { endSessionLocked(s); });
        crash::uninstall();
        s.running = false;
        sender = std::move(s.sender);
        s.store.reset();
        s.tags.clear();
        s.user.clear();
        s.breadcrumbs.clear();
        s.attachments.clear();
        // Matters when endSessionLocked threw before its own reset; otherwise the session is
        // already gone.
        s.session.reset();
    }
    if (sender) {
        // Outside the mutex: reports of other threads must not wait for the network.
        guarded([&] { sender->stop(kCloseGrace); });
    }
}

bool isRunning() {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    return s.running;
}

void setTag(const std::string& key, const std::string& value) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    // A tag set before init is ignored and close clears the rest, so tags must be set again after
    // each init.
    if (s.running) {
        s.tags[key] = value;
        publishCrashContextLocked(s);
    }
}

void setUser(const std::map<std::string, std::string>& fields) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.running) {
        // The whole map is replaced: a field given earlier and missing now is gone.
        s.user = fields;
        publishCrashContextLocked(s);
    }
}

void addBreadcrumb(const Breadcrumb& breadcrumb) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.running) {
        return;
    }
    s.breadcrumbs.push_back({breadcrumb, telemetry::nowEpochMs()});
    // One breadcrumb is added per call, so removing one is enough: the 101st pushes out the
    // oldest.
    if (s.breadcrumbs.size() > kMaxBreadcrumbs) {
        s.breadcrumbs.pop_front();
    }
    publishCrashContextLocked(s);
}

AttachmentId attachFile(const std::string& path) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.running || path.empty()) {
        return 0;
    }
    const AttachmentId id = s.nextAttachment++;
    // Only the path is kept; each capture reads the file anew and sends what it holds at that
    // time.
    s.attachments[id] = path;
    return id;
}

void removeAttachment(AttachmentId id) {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    // No check for a running reporter is needed: an unknown handle, 0 included, erases nothing.
    s.attachments.erase(id);
}

std::string captureEvent(const Event& event) {
    // Stays empty when the work throws, so callers see a failure and a reporter that is not
    // running alike.
    std::string captured;
    guarded([&] { captured = captureEventUnguarded(event); });
    return captured;
}

void startSession() {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.running) {
        return;
    }
    guarded([&] {
        // A session still open must be ended first: both use the same file name, and ending it
        // afterwards would delete the new file.
        endSessionLocked(s);
        Session session{newId(), telemetry::nowEpochMs()};
        json saved = sessionJson(s, session, "ok", session.startedMs);
        // The process id goes only into the saved file, where a later start uses it to tell a live
        // session from an orphan; convertOrphanSession strips it before reporting.
        saved["pid"] = static_cast<long long>(::getpid());
        util::replaceFileAtomically(sessionFile(s), dump(saved));
        // Set last, so a throw in the steps before leaves no session open in memory.
        s.session = session;
    });
}

void endSession() {
    ReporterState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.running) {
        guarded([&] { endSessionLocked(s); });
    }
}

namespace {

// Takes the mutex twice: first to copy the scope into local variables, then to store the finished
// text. Slow work, reading attachments and building the JSON, happens in between, so other threads
// can go on reporting.
std::string captureEventUnguarded(const Event& event) {
    ReporterState& s = state();
    const std::string id = newId();
    json body = json::object();
    std::vector<std::string> paths;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running) {
            return {};
        }
        body["type"] = "event";
        body["event_id"] = id;
        body["timestamp"] = telemetry::isoFromEpochMs(telemetry::nowEpochMs());
        body["level"] = levelName(event.level);
        addScope(body, s);
        body["breadcrumbs"] = breadcrumbsJson(s, kMaxBreadcrumbs);
        body["exception"] = exceptionJson(event.exceptionType, event.exceptionValue);
        // The paths from the options come first, then those of attachFile in the order they were
        // added, as the map is sorted by handle.
        paths = s.options.attachments;
        for (const auto& [handle, path] : s.attachments) {
            paths.push_back(path);
        }
    }
    body["attachments"] = attachmentsJson(paths); // file reads outside the mutex
    const std::string text = dump(body);
    std::lock_guard lock(s.mutex);
    // close may have run while the mutex was free and reset the store, which storeLocked would
    // then dereference.
    if (!s.running) {
        return {};
    }
    fs::path written;
    storeLocked(s, id, text, &written);
    // The id is returned only when the event file was written.
    return written.empty() ? std::string{} : id;
}

} // namespace

} // namespace quavermint::reporting
