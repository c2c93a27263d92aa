/*
 * Sets up logging and crash reporting for the host process a plug-in instance runs in. Logging
 * goes through a once-only gate, while reporting is started per call and its result is meant for a
 * ReportingGuard, whose destructor closes it. Both use the same process-specific log name, so
 * crash reports refer to the log of their own process.
 */
#include "app/vst/PluginProcessSetup.h"

#include "app/vst/PluginBuild.h"
#include "core/log/Log.h"
#include "core/log/Logging.h"
#include "core/telemetry/Sentry.h"
#include "core/telemetry/Telemetry.h"
#include "core/util/AnonymousUserId.h"
#include "core/util/AppSupportPaths.h"

#include <unistd.h>

#include <exception>
#include <mutex>

namespace pluginsetup {

namespace {
constexpr const char* kComponent = "vst-plugin";
constexpr const char* kTelemetryComponent = "plugin";
constexpr const char* kPlatform = "linux";
} // namespace

std::string logFileName() {
    // The process id keeps hosts that run at the same time in separate files; instances within one
    // host share a file.
    return "quavermint-plugin-" + std::to_string(::getpid()) + ".log";
}

void startLoggingOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        quavermint::prepareAppSupportDir();
        try {
            quavermint::initLogging(quavermint::logsDir().string(), logFileName());
        } catch (const std::exception& e) {
            QM_LOG_WARN("QuavermintCapture: could not open the log files in {}: {}", quavermint::logsDir().string(),
                        e.what());
        }
    });
}

bool startReporting() {
    namespace sentry = quavermint::sentry;
    const std::string version(kPluginVersion);
    sentry::preloadNativeLibrary();
    const std::string tailLog = (quavermint::logsDir() / quavermint::tailLogName(logFileName())).string();
    const bool started = sentry::init(quavermint::sentryDir().string(), "quavermint@" + version, {tailLog});
    sentry::setComponentInfo(kComponent, version);
    sentry::setUserId(quavermint::loadOrCreateAnonymousUserId());
    quavermint::telemetry::startDefaultTelemetry(kTelemetryComponent, version, kPlatform);
    sentry::beginSession();
    sentry::installTerminateHandler();
    // Reflects init() alone: the steps after it run either way and do not change the result.
    return started;
}

ReportingGuard::~ReportingGuard() {
    // A start that failed must not be matched by a close.
    if (started) {
        quavermint::sentry::close();
    }
}

} // namespace pluginsetup
