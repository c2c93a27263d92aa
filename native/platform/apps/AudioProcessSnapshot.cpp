/*
 * Takes one reading of the sound server's process objects and sums up which applications produce
 * output, on which side of the default device, and whether routing tools are re-playing audio. The
 * default device is read once, before the pass, so that all processes are compared with the same
 * one. A single pass then gathers counts, names, tool bits and companion process ids. What to keep
 * of the tools and companions is decided only after it, because a tool and its companion can
 * appear in either order.
 */
#include "platform/apps/AudioProcessSnapshot.h"

#include "platform/apps/CompanionBundleId.h"
#include "platform/apps/DeviceUidString.h"
#include "platform/apps/ProductBundleId.h"
#include "core/ipc/RoutingTool.h"
#include "core/util/TextFields.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quavermint {
namespace {

namespace RoutingTool = ipc::RoutingTool;
using hal::ObjectId;

// Matching by prefix means an identifier that continues a listed one, for instance with ".helper",
// gets the same display name.
struct KnownApp {
    std::string_view prefix;
    std::string_view name;
};

// Tried in order; a prefix matches the start of a bundle identifier, letter case ignored.
constexpr std::array<KnownApp, 25> kKnownApps{{
    {"com.google.chrome", "Chrome"},
    {"com.apple.safari", "Safari"},
    {"org.mozilla.firefox", "Firefox"},
    {"com.microsoft.edgemac", "Edge"},
    {"company.thebrowser.browser", "Arc"},
    {"com.brave.browser", "Brave"},
    {"com.spotify.client", "Spotify"},
    {"com.apple.music", "Music"},
    {"com.apple.quicktimeplayer", "QuickTime"},
    {"org.videolan.vlc", "VLC"},
    {"com.colliderli.iina", "IINA"},
    {"com.tidal.desktop", "TIDAL"},
    {"us.zoom.xos", "Zoom"},
    {"com.microsoft.teams2", "Teams"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.hnc.discord", "Discord"},
    {"com.apple.logic10", "Logic"},
    {"com.apple.garageband10", "GarageBand"},
    {"com.ableton.live", "Ableton"},
    {"com.cockos.reaper", "Reaper"},
    {"com.steinberg.cubase", "Cubase"},
    {"com.avid.protools", "Pro Tools"},
    {"com.image-line.flstudio", "FL Studio"},
    {"com.bitwig.bitwigstudio", "Bitwig"},
    {"com.presonus.studioone", "Studio One"},
}};

// The process through which the tools re-play system audio.

struct RoutingToolRecord {
    std::string_view bundleId;
    std::string_view companion;
    std::string_view name;
    std::uint32_t bit;
    int kind; // 0: re-plays system audio through the companion; 1, 2: other kinds of tool
};

// These identifiers are compared whole, unlike the prefixes above. A new tool also needs a row in
// the name order below, or its bit is set without its name being listed.
constexpr std::array<RoutingToolRecord, 6> kRoutingTools{{
    {"com.rogueamoeba.soundsource", kCompanionBundleId, "SoundSource", RoutingTool::SoundSource, 0},
    {"com.rogueamoeba.audiohijack", kCompanionBundleId, "Audio Hijack", RoutingTool::AudioHijack, 0},
    {"com.rogueamoeba.piezo", kCompanionBundleId, "Piezo", RoutingTool::Piezo, 0},
    {"com.rogueamoeba.loopback", kCompanionBundleId, "Loopback", RoutingTool::Loopback, 1},
    {"com.rogueamoeba.airfoil", kCompanionBundleId, "Airfoil", RoutingTool::Airfoil, 1},
    {"com.rogueamoeba.farrago", kCompanionBundleId, "Farrago", RoutingTool::Farrago, 2},
}};

// The order toolNames lists the tools in.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 6> kToolNameOrder{{
    {RoutingTool::SoundSource, "SoundSource"},
    {RoutingTool::AudioHijack, "Audio Hijack"},
    {RoutingTool::Piezo, "Piezo"},
    {RoutingTool::Loopback, "Loopback"},
    {RoutingTool::Airfoil, "Airfoil"},
    {RoutingTool::Farrago, "Farrago"},
}};

// An empty name stands for an application not in the table and adds nothing.
void appendOnce(std::vector<std::string>& list, const std::string& name) {
    if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end()) {
        list.push_back(name);
    }
}

// With default device 40, a process on devices 40 and 52 counts as on the default, one on 52 alone
// as elsewhere. One without readable devices counts in neither, so the two counts can add up to
// less than the total.
void countOutputtingProcess(const hal::ISoundServer& server, ObjectId process, const std::string& bundleId,
                            ObjectId defaultOutput, AudioProcessSnapshot& snapshot) {
    ++snapshot.outputtingCount;
    std::int32_t pid = 0;
    if (server.getInt32(process, hal::globalAddress(hal::Selector::processPid), pid) != hal::Status::ok) {
        pid = 0;
    }
    // Pushed even when the id could not be read, as 0, so this list has exactly one entry for each
    // counted process.
    snapshot.outputPids.push_back(pid);
    const std::string known = knownAudioAppName(bundleId);
    if (defaultOutput != hal::kNoObject) {
        const std::vector<ObjectId> devices = processOutputDevices(server, process);
        std::vector<std::string>* target = nullptr;
        if (std::find(devices.begin(), devices.end(), defaultOutput) != devices.end()) {
            ++snapshot.onDefaultCount;
            target = &snapshot.appsOnDefault;
        } else if (!devices.empty()) {
            ++snapshot.elsewhereCount;
            target = &snapshot.appsElsewhere;
        }
        if (target != nullptr) {
            appendOnce(*target, known);
        }
    }
    // Outside the device check, so an application is named as playing even when there is no
    // default device or its own devices are unknown.
    appendOnce(snapshot.playingApps, known);
}

} // namespace

std::string knownAudioAppName(const std::string& bundleId) {
    // The first match wins, so a longer prefix must stand before a shorter one that it begins
    // with.
    for (const KnownApp& app : kKnownApps) {
        if (util::startsWithIgnoringAsciiCase(bundleId, app.prefix)) {
            return std::string(app.name);
        }
    }
    return {};
}

// A failed query and a process without output devices both give an empty list; the caller cannot
// tell them apart.
std::vector<ObjectId> processOutputDevices(const hal::ISoundServer& server, ObjectId process) {
    hal::ObjectList devices;
    const hal::PropertyAddress address{hal::Selector::processDevices, hal::Scope::output, hal::kMainElement};
    if (server.getObjectList(process, address, devices) != hal::Status::ok || devices.empty()) {
        return {};
    }
    return devices;
}

AudioProcessSnapshot snapshotAudioProcesses(const hal::ISoundServer& server) {
    AudioProcessSnapshot snapshot;
    hal::ObjectList processes;
    if (server.getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::processObjectList), processes) !=
            hal::Status::ok ||
        processes.empty()) {
        return snapshot;
    }
    std::uint32_t defaultOutput = hal::kNoObject;
    if (server.getUInt32(hal::kSystemObject, hal::globalAddress(hal::Selector::defaultOutputDevice), defaultOutput) !=
        hal::Status::ok) {
        // Without a default device the split into default and elsewhere is skipped, while the
        // total is still counted.
        defaultOutput = hal::kNoObject;
    }

    std::vector<std::int32_t> companions;
    bool toolOfKindZero = false;
    for (const ObjectId process : processes) {
        if (process == hal::kNoObject) {
            continue;
        }
        const std::string bundleId = deviceUidString(server, process, hal::Selector::processBundleId);
        std::uint32_t running = 0;
        // Whether the read succeeded is kept apart from its value, because the two uses below
        // treat a failure in opposite ways: an ordinary process is then not counted, a companion
        // is.
        const bool runningRead =
            server.getUInt32(process, hal::globalAddress(hal::Selector::processIsRunningOutput), running) ==
            hal::Status::ok;
        if (!isProductBundleId(bundleId) && runningRead && running != 0) {
            countOutputtingProcess(server, process, bundleId, defaultOutput, snapshot);
        }
        // A process without an identifier may have been counted above, but it can match neither
        // the companion nor a tool.
        if (bundleId.empty()) {
            continue;
        }
        if (util::equalsIgnoringAsciiCase(bundleId, kCompanionBundleId)) {
            // A companion whose state cannot be read may be re-playing: it counts.
            if (!runningRead || running != 0) {
                std::int32_t pid = -1;
                if (server.getInt32(process, hal::globalAddress(hal::Selector::processPid), pid) != hal::Status::ok) {
                    pid = -1;
                }
                // Several process objects can share one process id, which is recorded once; an
                // unreadable id stays -1 and is dropped.
                if (pid > 0 && std::find(companions.begin(), companions.end(), pid) == companions.end()) {
                    companions.push_back(pid);
                }
            }
            continue;
        }
        for (const RoutingToolRecord& tool : kRoutingTools) {
            if (util::equalsIgnoringAsciiCase(bundleId, tool.bundleId)) {
                // Noted whether or not the tool itself produces output, since the audio is
                // re-played by the companion.
                snapshot.routingTools |= tool.bit;
                toolOfKindZero = toolOfKindZero || tool.kind == 0;
                break;
            }
        }
    }

    // Companions matter only beside a tool of kind 0. If just a tool of kind 1 is present with
    // companion 310, the id is not kept, the mask is cleared below and no tool is named. With a
    // tool of kind 0 as well, 310 is kept and both tools are named.
    if (toolOfKindZero) {
        snapshot.companionPids = std::move(companions);
    }
    if (snapshot.companionPids.empty()) {
        snapshot.routingTools = 0;
    }
    // A companion whose state could not be read is listed without having been counted as
    // outputting. One such companion and no outputting process gives min(1, 0) = 0, so subtracting
    // this from the total cannot go below zero.
    snapshot.excludedCount =
        std::min(static_cast<std::uint32_t>(snapshot.companionPids.size()), snapshot.outputtingCount);
    // Walks the fixed table so that the names come out in the same order however the server orders
    // its processes.
    for (const auto& [bit, name] : kToolNameOrder) {
        if ((snapshot.routingTools & bit) != 0) {
            snapshot.toolNames.emplace_back(name);
        }
    }
    return snapshot;
}

} // namespace quavermint
