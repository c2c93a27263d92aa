/*
 * Turns a recording's census counts and the saved source selection into text tags appended to the
 * caller's list. appendCensusTags combines the counts with the default output's channel count,
 * read from the server when there is one, and appendSourceTags loads the selection from its file
 * on each call. Missing data becomes a fixed word or a 0, so the same set of tags is added either
 * way.
 */
#include "app/tray/recording/CensusTags.h"

#include "core/util/SourceSelection.h"

namespace quavermint {

namespace {

constexpr std::size_t kNamesInTag = 4;

std::string audioStreamsTag(const CensusCounts& census)
{
    // No scans must be caught first: 0 scans with audio would otherwise read as "none". With 10
    // scans, 10 with audio give "throughout" and 4 give "partial".
    if (census.scans == 0) {
        return "unknown";
    }
    if (census.scansWithAudio != 0) {
        return census.scansWithAudio == census.scans ? "throughout" : "partial";
    }
    return census.excludedOnlyScans != 0 ? "excluded_only" : "none";
}

std::string playedToTag(const CensusCounts& census)
{
    if (census.defaultDeviceScans >= 1) {
        return census.elsewhereScans >= 1 ? "both" : "default";
    }
    if (census.elsewhereScans >= 1) {
        return "other";
    }
    // "none" needs scans that found no audio. With no scans, or with audio but no device counted,
    // the answer is "unknown".
    return census.scans > 0 && census.scansWithAudio == 0 ? "none" : "unknown";
}

} // namespace

std::string joinForTag(const std::vector<std::string>& names, const std::string& emptyText)
{
    if (names.empty()) {
        return emptyText;
    }
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kNamesInTag; ++i) {
        text += i == 0 ? "" : ",";
        text += names[i];
    }
    // Four names are listed in full; with six, the first four are followed by a comma and an
    // ellipsis.
    if (names.size() > kNamesInTag) {
        text += ",\u2026";
    }
    return text;
}

std::uint32_t defaultOutputChannels(const hal::ISoundServer& server)
{
    std::uint32_t device = hal::kNoObject;
    // Finds the default device first, then adds up the channels of its output layout. A failed
    // step gives 0, the same value appendCensusTags uses when it has no server.
    if (server.getUInt32(hal::kSystemObject, hal::globalAddress(hal::Selector::defaultOutputDevice), device)
            != hal::Status::ok
        || device == hal::kNoObject) {
        return 0;
    }
    hal::BufferLayout layout;
    if (server.getBufferLayout(device, hal::outputAddress(hal::Selector::streamConfiguration), layout)
        != hal::Status::ok) {
        return 0;
    }
    return static_cast<std::uint32_t>(layout.totalChannels());
}

void appendCensusTags(const CensusCounts& census, const hal::ISoundServer* server, bool levelCompensation,
                      sentry::Tags& tags)
{
    const std::uint32_t outChannels = server != nullptr ? defaultOutputChannels(*server) : 0;
    tags.emplace_back("audio_streams", audioStreamsTag(census));
    tags.emplace_back("playing_apps", joinForTag(census.playingApps, "unrecognised"));
    tags.emplace_back("excluded", joinForTag(census.excludedTools, "none"));
    tags.emplace_back("played_to", playedToTag(census));
    tags.emplace_back("apps_on_default", joinForTag(census.appsOnDefault, "none"));
    tags.emplace_back("apps_elsewhere", joinForTag(census.appsElsewhere, "none"));
    tags.emplace_back("out_channels", std::to_string(outChannels));
    // Both conditions are needed: 8 channels with level compensation give "device", while 2
    // channels, or 8 without it, give "global". An unknown count of 0 also gives "global".
    tags.emplace_back("tap_path", outChannels >= 3 && levelCompensation ? "device" : "global");
}

void appendSourceTags(sentry::Tags& tags, const std::filesystem::path& selectionFile)
{
    const SourceSelection selection = loadSourceSelection(selectionFile);
    std::uint32_t muted = 0;
    std::uint32_t attenuated = 0;
    for (const ChosenApp& app : selection.apps) {
        // Each app adds to at most one count: gain 0 is muted, 0.5 is attenuated, and 1.0 or more
        // is neither.
        muted += app.gain <= 0.0f ? 1 : 0;
        attenuated += app.gain > 0.0f && app.gain < 1.0f ? 1 : 0;
    }
    const bool chosen = selection.chosen;
    tags.emplace_back("mode", chosen ? "chosen" : "system");
    // Apps can be present in a selection that is not chosen, so the three counts are forced to 0
    // in "system" mode.
    tags.emplace_back("apps", std::to_string(chosen ? selection.apps.size() : 0));
    tags.emplace_back("muted_apps", std::to_string(chosen ? muted : 0));
    tags.emplace_back("attenuated_apps", std::to_string(chosen ? attenuated : 0));
}

void appendSourceTags(sentry::Tags& tags)
{
    appendSourceTags(tags, sourceSelectionPath());
}

} // namespace quavermint
