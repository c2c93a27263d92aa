#pragma once

// What the system-audio source reads from and writes to the capture-path files: the user's choice
// per device ("device-paths.tsv"), deaf-tap verdicts ("tap-verdicts.tsv"), the pair-proven marker
// ("pair-" file in the diag folder), the first-occurrence markers (".seen" files) and the
// "funnel.capture.path_switch" event. File errors count as "no record"; nothing here throws.
//
// Any thread but an IO callback; each blocks on the file system.

#include <cstdint>
#include <string>

namespace quavermint {

// The user's capture path for the device: kCapturePathAuto (0), kCapturePathPair (1) or
// kCapturePathMix (2). The first row with this UID and channel count decides; otherwise the last
// row with this UID; otherwise 0. An empty UID gives 0.
std::uint32_t userCapturePathFor(const std::string& deviceUid, std::int32_t channels);

// True when the first verdict row for this UID and channel count is younger than 86401 s at
// `nowUnixSeconds`. An empty UID gives false.
bool hasRecentDeafVerdict(const std::string& deviceUid, std::int32_t channels, std::int64_t nowUnixSeconds);
bool hasRecentDeafVerdict(const std::string& deviceUid, std::int32_t channels); // at the present time

// Stamps the row of this UID and channel count with `nowUnixSeconds`, or appends one. Empty UID:
// nothing.
void recordDeafVerdict(const std::string& deviceUid, std::int32_t channels, std::int64_t nowUnixSeconds);
void recordDeafVerdict(const std::string& deviceUid, std::int32_t channels);

// Drops every row of this UID and channel count; saves only when one was dropped. Empty UID: nothing.
void clearDeafVerdict(const std::string& deviceUid, std::int32_t channels);

// True when the "pair-" file of this UID and channel count begins with "1".
bool pairProven(const std::string& deviceUid, std::int32_t channels);
// Replaces the "pair-" file with "1" (proven) or "0", creating its folders. Nothing for an empty
// UID, 0 channels or HOME unset.
void writePairFile(const std::string& deviceUid, std::int32_t channels, bool proven);

// True the first time for this key and detail per user: creates the marker
// "<key>-<16 hex digits>.seen" in HOME/Library/Application Support/Quavermint/diag. Also true
// when HOME is unset or the marker cannot be created (the event is then sent every time).
bool seenOnce(const std::string& key, const std::string& detail);

// The funnel event "funnel.capture.path_switch" with the tags reason, device ("unknown" when
// empty), channels, to_default, elsewhere and proven.
void reportPathSwitch(const std::string& reason, const std::string& deviceName, std::int64_t channels,
                      std::int64_t toDefault, std::int64_t elsewhere, bool proven);

} // namespace quavermint
