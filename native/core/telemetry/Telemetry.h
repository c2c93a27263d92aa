#pragma once

// Anonymous funnel telemetry (namespace quavermint::telemetry). Events come in through the crash
// reporting wrapper's funnel forwarder (sentry::captureFunnelEvent and its variants), are appended to a
// disk spool that outlives the process, and one uploader thread per process posts them in batches as
// JSON and removes what the server accepted.
//
// These free functions drive the process's one FunnelTelemetry (core/telemetry/FunnelTelemetry.h).
// Any thread; none throws.
#include "core/telemetry/TelemetryText.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quavermint::telemetry {

struct Config {
    std::string endpoint;  // batches are posted here; required
    std::string spoolPath; // the spool file
    std::string anonId;    // required
    std::string machineId; // sent as "machine_id" when not empty
    std::string component; // "tray-app", "daemon" or "plugin"; required
    std::string appVersion;
    std::string platform;
    std::string osVersion;
    int uploadIntervalMs = 30000;
    size_t flushThreshold = 50; // spool size at which the uploader is woken early
    size_t batchSize = 100;     // 0 or above 100 become 100
};

// Arms telemetry once per process. An incomplete configuration (no endpoint, anonymous id or
// component) leaves it off without a message.
void start(Config config);

// Spools one event; dropped at once while telemetry is off or when the name is empty. Never waits for
// the network.
void capture(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags);

// Stops the uploader (waiting for an upload in progress) and makes one last upload attempt with the
// given time-out. Telemetry may be started again afterwards.
void flushAndStop(int timeoutMs);

// Spooled events; 0 while telemetry is off.
size_t pendingCount();

// The default configuration of a deliverable: the funnel endpoint on the configured telemetry host
// (core/telemetry/EndpointSettings.h; none configured leaves telemetry off), the spool
// "funnel-<component>.ndjson" in the application-support folder, the anonymous user id as anonymous and
// machine id. Installs `capture` as the funnel forwarder whether or not telemetry armed.
void startDefaultTelemetry(const std::string& component, const std::string& version, const std::string& platform);

} // namespace quavermint::telemetry
