/*
 * Wraps one process-wide FunnelTelemetry in free functions and builds its default configuration.
 * After `startDefaultTelemetry`, funnel events from the sentry wrapper reach `capture` here, which
 * hands them to that same object.
 */
#include "core/telemetry/Telemetry.h"

#include "core/telemetry/EndpointSettings.h"
#include "core/telemetry/FunnelTelemetry.h"
#include "core/telemetry/Sentry.h"
#include "core/util/AnonymousUserId.h"
#include "core/util/AppSupportPaths.h"

namespace quavermint::telemetry {

namespace {

// The process's telemetry; its destructor at exit joins an uploader still running.
FunnelTelemetry& processTelemetry() {
    // Built on the first call from any of these functions; the language makes that first
    // construction thread-safe.
    static FunnelTelemetry telemetry;
    return telemetry;
}

} // namespace

void start(Config config) {
    processTelemetry().start(std::move(config));
}

void capture(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags) {
    processTelemetry().capture(name, tags);
}

void flushAndStop(int timeoutMs) {
    processTelemetry().flushAndStop(timeoutMs);
}

size_t pendingCount() {
    return processTelemetry().pendingCount();
}

void startDefaultTelemetry(const std::string& component, const std::string& version, const std::string& platform) {
    Config config;
    config.endpoint = funnelEndpointForHost(loadEndpointSettings(endpointSettingsFile()).telemetryHost);
    // Component "daemon" gives "funnel-daemon.ndjson", so differently named components do not
    // share a spool.
    config.spoolPath = (appSupportDir() / ("funnel-" + component + ".ndjson")).string();
    config.anonId = loadOrCreateAnonymousUserId();
    config.machineId = config.anonId;
    config.component = component;
    config.appVersion = version;
    config.platform = platform;
    // Comes before the forwarder is installed, because `capture` drops events while telemetry is
    // off.
    start(std::move(config));
    sentry::setFunnelForwarder(capture);
}

} // namespace quavermint::telemetry
