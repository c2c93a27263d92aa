/*
 * Gathers the reporting addresses from the environment and a key=value file, and builds the funnel
 * address from a host name. loadEndpointSettings parses the file into a map once, then pick
 * resolves each setting against it.
 */
#include "core/telemetry/EndpointSettings.h"

#include "core/util/AppSupportPaths.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace quavermint {

namespace {

std::string trimmed(const std::string& text) {
    // The carriage return is in the set so that files with CRLF line ends parse the same; getline
    // has already removed the newline.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::map<std::string, std::string> readKeyValues(const std::filesystem::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (in && std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        // Splits at the first '=', so a value may contain more of them: "a = b=c" gives key "a"
        // and value "b=c". Lines without one are skipped.
        const auto equals = text.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        // Assignment lets the last of several equal keys win.
        values[trimmed(text.substr(0, equals))] = trimmed(text.substr(equals + 1));
    }
    return values;
}

std::string pick(const char* variable, const std::map<std::string, std::string>& file, const char* key) {
    // A variable set to an empty string counts as unset, so it cannot blank out a value from the
    // file.
    if (const char* value = std::getenv(variable); value && *value) {
        return value;
    }
    const auto found = file.find(key);
    return found == file.end() ? std::string{} : found->second;
}

} // namespace

EndpointSettings loadEndpointSettings(const std::filesystem::path& settingsFile) {
    std::map<std::string, std::string> file;
    try {
        file = readKeyValues(settingsFile);
    } catch (const std::exception&) {
        // Drops a half-read file as a whole; the environment variables still apply.
        file.clear();
    }
    EndpointSettings settings;
    settings.crashReportUrl = pick("QUAVERMINT_CRASH_REPORT_URL", file, "crash_report_url");
    settings.telemetryHost = pick("QUAVERMINT_TELEMETRY_HOST", file, "telemetry_host");
    settings.crashHandler = pick("QUAVERMINT_CRASH_HANDLER", file, "crash_handler");
    settings.updateFeedUrl = pick("QUAVERMINT_UPDATE_FEED_URL", file, "update_feed_url");
    return settings;
}

std::filesystem::path endpointSettingsFile() {
    return appSupportDir() / "reporting.conf";
}

std::string funnelEndpointForHost(const std::string& host) {
    if (host.empty()) {
        return {};
    }
    for (const char c : host) {
        // Compared unsigned, so bytes from 0x80 up are not taken for control characters where char
        // is signed. ':' is not rejected, which lets a port through.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') {
            return {};
        }
    }
    return "https://" + host + "/functions/v1/funnel";
}

} // namespace quavermint
