#pragma once

// Where reports and funnel events go. Nothing of this is built in, and none of it is ever logged.
//
// Each value comes from its environment variable when that is set and not empty, else from the
// settings file "reporting.conf" in the application-support folder: lines "key=value", '#' starts a
// comment line, blanks around key and value are dropped, unknown keys are ignored.
//
//   QUAVERMINT_CRASH_REPORT_URL  crash_report_url  the address crash and error events are posted to
//   QUAVERMINT_TELEMETRY_HOST    telemetry_host    host (and optional ":port") of the funnel endpoint
//   QUAVERMINT_CRASH_HANDLER     crash_handler     the crash handler executable (relative: beside our module)
//   QUAVERMINT_UPDATE_FEED_URL   update_feed_url   the application's update feed (http or https)
//
// Absent values leave the feature off: events are only stored, telemetry does not arm, updates are
// not checked.
#include <filesystem>
#include <string>

namespace quavermint {

struct EndpointSettings {
    std::string crashReportUrl;
    std::string telemetryHost;
    std::string crashHandler;
    std::string updateFeedUrl;
};

// Reads the environment and `settingsFile` (a missing or unreadable file counts as empty). Never throws.
EndpointSettings loadEndpointSettings(const std::filesystem::path& settingsFile);

// The settings file of this user: "reporting.conf" in the application-support folder.
std::filesystem::path endpointSettingsFile();

// "https://" + host + "/functions/v1/funnel"; empty when the host is empty or is not a plain host name
// with an optional port (no '/', '?', '#', '@', blanks or control characters).
std::string funnelEndpointForHost(const std::string& host);

} // namespace quavermint
