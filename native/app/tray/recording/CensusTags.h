#pragma once

// The funnel-event tags a take carries about what played while it recorded (the census) and about
// the saved capture source.

#include "app/tray/recording/PlaybackCensus.h"
#include "core/telemetry/Sentry.h"
#include "platform/hal/ISoundServer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quavermint {

// An empty list gives `emptyText`; otherwise the first four names joined with ",", and ",…" after
// them when there are more.
std::string joinForTag(const std::vector<std::string>& names, const std::string& emptyText);

// The channels of the default output device's output streams, asked now; 0 when there is no
// default output or it cannot be read. Any thread but an IO callback; blocks on the server.
std::uint32_t defaultOutputChannels(const hal::ISoundServer& server);

// Appends, in order: "audio_streams", "playing_apps", "excluded", "played_to", "apps_on_default",
// "apps_elsewhere", "out_channels" (the default output's channels, asked of `server` now; 0 without
// a server) and "tap_path" ("device" for 3 or more channels with level compensation on, else
// "global").
void appendCensusTags(const CensusCounts& census, const hal::ISoundServer* server, bool levelCompensation,
                      sentry::Tags& tags);

// Appends "mode" ("chosen" or "system"), "apps", "muted_apps" (gain <= 0) and "attenuated_apps"
// (0 < gain < 1) of the saved source selection; the counts are 0 unless it chooses applications.
void appendSourceTags(sentry::Tags& tags, const std::filesystem::path& selectionFile);
void appendSourceTags(sentry::Tags& tags); // the shared selection file

} // namespace quavermint
