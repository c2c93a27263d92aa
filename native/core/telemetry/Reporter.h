#pragma once

// Our crash and error reporting layer (namespace quavermint::reporting), in place of a crash-reporting
// SDK. The wrapper of core/telemetry/Sentry.h is its only caller.
//
// One reporter per process: `init` configures it, `close` ends it. The scope (tags, user, breadcrumbs,
// attachments) is kept under a mutex; every captured event is written as one JSON file into the
// database folder and, when an endpoint is set, posted to it by a sender thread (what is not accepted
// stays on disk and is tried again at the next start). A fatal-signal handler records a crash on an
// alternate stack; the next start turns the record into a fatal event and sends it.
//
// All functions may be called from any thread; none throws. Without a running reporter they do nothing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quavermint::reporting {

struct Options {
    std::string endpoint;     // the crash-report address events are posted to; empty: stored only
    std::string release;      // "quavermint@1.3.0"; empty: left out of events
    std::string databasePath; // folder of the event files and crash records; required
    std::string handlerPath;  // the configured crash handler executable, when one is configured
    bool crashHandler = true; // false: no fatal-signal handler for this process
    bool debug = false;
    bool autoSessionTracking = false;
    std::vector<std::string> attachments; // attached to every event of the process
};

enum class Level { Debug, Info, Warning, Error, Fatal };

// The text of a level as events carry it ("fatal", "error", ...).
const char* levelName(Level level);

struct Event {
    Level level = Level::Error;
    std::string exceptionType;
    std::string exceptionValue;
};

struct Breadcrumb {
    std::string type = "default";
    std::string message;
    std::string category;
};

// Handle of a scope attachment; 0 means the file was refused.
using AttachmentId = std::uint64_t;

// Result of `init`: 0 on success, else one of these.
inline constexpr int kInitNoDatabase = 1;    // no database path given
inline constexpr int kInitDatabaseFailed = 2; // the database folder cannot be created
inline constexpr int kInitAlreadyRunning = 3;

// Starts the reporter: creates the database folder, turns crash records of earlier runs into fatal
// events, queues what earlier runs left unsent, starts the sender (endpoint set) and installs the
// fatal-signal handler (options.crashHandler). Blocks only for file work.
int init(const Options& options);

// Ends an open session, lets the sender post what is queued (at most a few seconds), removes the
// signal handler and forgets the scope. Does nothing when the reporter is not running.
void close();

bool isRunning();

void setTag(const std::string& key, const std::string& value);
void setUser(const std::map<std::string, std::string>& fields);
void addBreadcrumb(const Breadcrumb& breadcrumb);

// Attaches a file to every later event until removed. Refused (0) for an empty path or when the
// reporter is not running. The file is read when an event is captured.
AttachmentId attachFile(const std::string& path);
void removeAttachment(AttachmentId id);

// Writes the event with the scope into the database folder and queues it for sending. Returns the
// event id (32 lower-case hex digits), empty when the reporter is not running or the write failed.
std::string captureEvent(const Event& event);

// An explicit session: started, then ended as "exited". A session still open when the process dies
// is reported by the next start as "crashed" (with a crash record) or "abnormal".
void startSession();
void endSession();

} // namespace quavermint::reporting
