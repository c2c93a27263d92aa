#pragma once

// The text encoders of funnel telemetry, also used by the reporting layer for its time stamps.
#include <string>

namespace quavermint::telemetry {

// JSON string content for any bytes: the short escapes (\b \t \n \f \r \" \\), "\u%04x" for other control
// bytes, complete UTF-8 sequences copied unchanged and U+FFFD for each byte that does not start one.
std::string jsonEscape(const std::string& text);

// "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" in UTC.
std::string isoFromEpochMs(long long ms);

// The wall clock in milliseconds since 1970.
long long nowEpochMs();

} // namespace quavermint::telemetry
