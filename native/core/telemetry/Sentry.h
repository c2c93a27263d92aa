#pragma once

// The system's only door to crash and error reporting (namespace quavermint::sentry).
//
// One reporting start per process however many components ask for it, component and operating-system
// tags, error events with the tail of the logs attached, a fatal report from the std::terminate path,
// and the entry point of funnel events, which are only logged and handed to telemetry (never sent to the
// crash reporter). Underneath sits our reporting layer (core/telemetry/Reporter.h).
//
// Every function may be called from any thread and none throws. Functions other than `init` may be
// called whatever `init` returned: without a running reporter they only log (funnel events still reach
// the forwarder).
#include "core/pipeline/MediaFilterError.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace quavermint {

namespace reporting {
struct Options;
}

namespace sentry {

// Ordered key/value pairs, passed on unchanged.
using Tags = std::vector<std::pair<std::string, std::string>>;

// Receiver of every funnel event (telemetry::capture by default).
using FunnelForwarder = void (*)(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags);

// Starts reporting once per process. Later calls only count (their attachments are ignored) and return
// true once a start succeeded. The caller calls `close` once at shutdown only when this returned true.
bool init(const std::string& databasePath, const std::string& release, const std::vector<std::string>& attachments);

// Matches one successful `init`; the last one closes the reporter ("Sentry closed").
void close();

// Scope tags "component" and "app_version", then the operating-system tags.
void setComponentInfo(const std::string& component, const std::string& version);

// The reported user becomes {"id": id}.
void setUserId(const std::string& id);

// An empty key does nothing.
void setGlobalTag(const std::string& key, const std::string& value);

// Explicit release-health session (automatic session tracking is off).
void beginSession();
void endSession();

void addBreadcrumb(const std::string& category, const std::string& message);

// An error event with one exception (type, value) and the error-only attachments.
void captureException(const std::string& type, const std::string& value);

// An error event with one exception of type "MediaFilterError" and value `where`; the scope tag
// "error_code" is set to the code ("0x%x") and stays set. Called by the media pipeline when a filter
// reports an error.
void captureError(const std::string& where, const MediaFilterError& code);

// Files attached to error events only (and to captureFunnelEventWithLogs), never to the whole process.
// Call during start-up, before worker threads report.
void setErrorEventAttachments(const std::vector<std::string>& paths);

// Call during start-up, before worker threads report. Null removes the forwarder.
void setFunnelForwarder(FunnelForwarder forwarder);

// Logs "Sentry funnel event: {}" and hands the event to the forwarder. Nothing goes to the crash reporter.
void captureFunnelEvent(const std::string& name);
void captureFunnelEvent(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags);
void captureFunnelEventWithLogs(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags);

// Hands the event on at most once per `intervalSeconds` for the key name + "|" + key.
void captureFunnelEventThrottled(const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& tags,
                                 const std::string& key, int intervalSeconds);

// std::set_terminate: a fatal event describing the exception in flight, then abort().
void installTerminateHandler();

// Hook for deliverables loaded into a host (the capture plug-in); nothing to do on Linux.
void preloadNativeLibrary();

// Fills type and value from a Foundation exception. There is none on Linux: always false, and type and
// value stay untouched.
bool describeActiveFoundationException(const std::exception_ptr& exception, std::string& type, std::string& value);

namespace detail {
// Points the reporter at the configured crash handler executable, when one is configured.
void configureCrashHandler(reporting::Options& options);
// "os.name", "os.kernel", "cpu.arch", "os.version", "hw.model", "hw.ram_gb", "platform".
void setOSTags();
void preloadNativeLibrary();
} // namespace detail

} // namespace sentry
} // namespace quavermint
