/*
 * Puts a counted start and stop in front of the reporting layer and passes tags, user,
 * breadcrumbs, sessions and error events on to it. The scope itself lives in the reporter and is
 * forgotten when that closes, so scope calls take effect only after a successful `init` and must
 * be repeated after a restart. Error events hold the files given to `setErrorEventAttachments` on
 * the scope just for one capture.
 */
#include "core/telemetry/Sentry.h"

#include "core/log/Log.h"
#include "core/telemetry/EndpointSettings.h"
#include "core/telemetry/Reporter.h"
#include "core/telemetry/SentryAttachments.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace quavermint::sentry {

namespace {

// Successful or reused `init` calls not yet matched by `close`. Changed only under g_initMutex, which
// also makes a second `init` wait for the outcome of a first one still running: it can never report
// success for a start that failed. Never below 0.
std::mutex g_initMutex;
std::atomic<int> g_initCount{0};

} // namespace

bool init(const std::string& databasePath, const std::string& release, const std::vector<std::string>& attachments) {
    std::lock_guard lock(g_initMutex);
    // `fetch_add` returns the count before the increment: the first caller gets 0 and goes on to
    // start the reporter, a third gets 2 and returns here, its path and release unused.
    if (g_initCount.fetch_add(1) > 0) {
        QM_LOG_INFO("Sentry already initialized in this process; reusing handler");
        return true;
    }
    reporting::Options options;
    options.endpoint = loadEndpointSettings(endpointSettingsFile()).crashReportUrl;
    if (!release.empty()) {
        options.release = release;
    }
    options.databasePath = databasePath;
    options.debug = false;
    detail::configureCrashHandler(options);
    options.autoSessionTracking = false;
    options.attachments = attachments;

    if (const int code = reporting::init(options); code != 0) {
        // Still under the lock, so the count is exactly 1 here; storing 0 takes this call back and
        // lets a later `init` try again.
        g_initCount.store(0);
        QM_LOG_ERROR("Sentry init failed with code {}", code);
        return false;
    }
    if (attachments.empty()) {
        QM_LOG_INFO("Sentry initialized");
    } else {
        QM_LOG_INFO("Sentry initialized ({} attachment(s) registered)", attachments.size());
    }
    return true;
}

void close() {
    std::lock_guard lock(g_initMutex);
    const int before = g_initCount.load();
    if (before <= 0) {
        return; // nothing started, nothing to close; the count stays at 0
    }
    // After two successful `init` calls, the first `close` goes from 2 to 1 and leaves the
    // reporter running; the second sees 1 and shuts it down.
    g_initCount.store(before - 1);
    if (before == 1) {
        reporting::close();
        QM_LOG_INFO("Sentry closed");
    }
}

void setComponentInfo(const std::string& component, const std::string& version) {
    reporting::setTag("component", component);
    reporting::setTag("app_version", version);
    detail::setOSTags();
    QM_LOG_INFO("Sentry context: component={} version={}", component, version);
}

void setUserId(const std::string& id) {
    reporting::setUser({{"id", id}});
    QM_LOG_INFO("Sentry user: {}", id);
}

void setGlobalTag(const std::string& key, const std::string& value) {
    if (key.empty()) {
        return;
    }
    reporting::setTag(key, value);
    QM_LOG_INFO("Sentry tag: {}={}", key, value);
}

void beginSession() {
    reporting::startSession();
    QM_LOG_INFO("Sentry session started");
}

void endSession() {
    reporting::endSession();
    QM_LOG_INFO("Sentry session ended");
}

void addBreadcrumb(const std::string& category, const std::string& message) {
    reporting::addBreadcrumb(reporting::Breadcrumb{"default", message, category});
}

void captureException(const std::string& type, const std::string& value) {
    QM_LOG_ERROR("Sentry captureException: {}: {}", type, value);
    // Must be a named local: a temporary would be destroyed, and the files detached, before the
    // event is captured.
    const detail::ScopedErrorOnlyAttachments attached;
    reporting::captureEvent(reporting::Event{reporting::Level::Error, type, value});
}

void captureError(const std::string& where, const MediaFilterError& error) {
    const int code = error.code;
    QM_LOG_ERROR("Sentry captureError: {} (0x{:x})", where, code);
    const detail::ScopedErrorOnlyAttachments attached;
    char hex[16];
    // The cast prints a negative code as its two's-complement digits: -5 becomes "0xfffffffb", 10
    // characters plus the terminator.
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
    // Set before the capture, since the event is written with the scope as it stands then.
    reporting::setTag("error_code", hex);
    reporting::captureEvent(reporting::Event{reporting::Level::Error, "MediaFilterError", where});
}

void setErrorEventAttachments(const std::vector<std::string>& paths) {
    detail::registerErrorOnlyAttachments(paths);
    QM_LOG_INFO("Sentry: {} error-only attachment(s) registered", paths.size());
}

} // namespace quavermint::sentry
