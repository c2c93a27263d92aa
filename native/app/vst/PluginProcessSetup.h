#pragma once

// What a plug-in instance sets up in its host's process: the log file, crash and error reporting,
// and telemetry. The host may load several instances into one process; the log file is set up by
// the first of them, the reporting wrapper counts starts and closes, and telemetry starts once.
#include <string>

namespace pluginsetup {

// "quavermint-plugin-<pid>.log" in the application-support folder's Logs.
std::string logFileName();

// Once per process (later calls do nothing): the default logger on logFileName(). When the Logs
// folder cannot be used the plug-in logs to standard error only.
void startLoggingOnce();

// Starts crash reporting (counted), tags it as the plug-in, starts telemetry and a reporting
// session, and installs the terminate handler. Returns whether crash reporting started; the
// caller then closes it once (ReportingGuard).
bool startReporting();

// Closes crash reporting when it had started, once, at the end of its owner's life.
class ReportingGuard final {
public:
    explicit ReportingGuard(bool started) : started(started) {}
    ~ReportingGuard();
    ReportingGuard(const ReportingGuard&) = delete;
    ReportingGuard& operator=(const ReportingGuard&) = delete;

    bool hasStarted() const { return started; }

private:
    bool started;
};

} // namespace pluginsetup
