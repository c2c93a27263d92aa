#include "core/util/DawHostNames.h"

#include "core/util/TextFields.h"

#include <array>
#include <string_view>

namespace quavermint::util {
namespace {

struct DawHost {
    std::string_view prefix;
    std::string_view displayName; // empty: a hosting or validation process
};

// Tried in order; the first hit decides. Some rows are shadowed by earlier ones ("Reaper" by
// "REAPER", "Cubase13" by "Cubase"): they stay so the table reads like the hosts' own names. The
// rows after the hosts' own names are the executables of the hosts that run on Linux.
constexpr std::array<DawHost, 53> kHosts{{
    {"Logic Pro", "Logic Pro"},
    {"Logic", "Logic Pro"},
    {"GarageBand", "GarageBand"},
    {"MainStage", "MainStage"},
    {"Cubase", "Cubase"},
    {"Nuendo", "Nuendo"},
    {"Ableton Live", "Ableton Live"},
    {"Live", "Ableton Live"},
    {"Pro Tools", "Pro Tools"},
    {"Studio One", "Studio One"},
    {"Bitwig Studio", "Bitwig Studio"},
    {"Bitwig", "Bitwig Studio"},
    {"Reason", "Reason"},
    {"FL Studio", "FL Studio"},
    {"REAPER", "REAPER"},
    {"Reaper", "REAPER"},
    {"reaper", "REAPER"},
    {"Digital Performer", "Digital Performer"},
    {"Hindenburg Journalist Pro", "Hindenburg"},
    {"Hindenburg", "Hindenburg"},
    {"WaveLab", "WaveLab"},
    {"Wavelab", "WaveLab"},
    {"Sequoia", "Sequoia"},
    {"Samplitude", "Samplitude"},
    {"Mixcraft", "Mixcraft"},
    {"AUHostingServiceXPC", ""},
    {"AUHostingService", ""},
    {"auvaltool", ""},
    {"auval", ""},
    {"pluginval", ""},
    {"Cubase13", "Cubase"},
    {"Cubase14", "Cubase"},
    {"Cubase12", "Cubase"},
    {"Nuendo12", "Nuendo"},
    {"Nuendo13", "Nuendo"},
    {"ProTools", "Pro Tools"},
    {"Ableton", "Ableton Live"},
    {"FL64", "FL Studio"},
    {"FL", "FL Studio"},
    {"Reason13", "Reason"},
    {"Reason12", "Reason"},
    {"VstScanner", ""},
    {"VstPluginScanner", ""},
    {"ardour", "Ardour"},
    {"Mixbus", "Mixbus"},
    {"bitwig-studio", "Bitwig Studio"},
    {"qtractor", "Qtractor"},
    {"lmms", "LMMS"},
    {"zrythm", "Zrythm"},
    {"renoise", "Renoise"},
    {"Waveform", "Waveform"},
    {"rosegarden", "Rosegarden"},
    {"carla", "Carla"},
}};

std::string_view withoutExe(std::string_view name) {
    constexpr std::string_view kExe = ".exe";
    if (name.size() >= kExe.size() && equalsIgnoringAsciiCase(name.substr(name.size() - kExe.size()), kExe)) {
        name.remove_suffix(kExe.size());
    }
    return name;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The row's name begins the given name and ends a word there: the name ends, or goes on with
// something other than a letter (a version, a blank, a dash). "FL" is FL Studio's "FL64", never
// "flac"; "Live" is "Live 11", never "livepatch".
bool namesHost(std::string_view name, std::string_view hostName) {
    return startsWithIgnoringAsciiCase(name, hostName) &&
           (name.size() == hostName.size() || !isAsciiLetter(name[hostName.size()]));
}

const DawHost* findHost(const std::string& name) {
    const std::string_view normalised = withoutExe(name);
    for (const DawHost& host : kHosts) {
        if (namesHost(normalised, host.prefix)) {
            return &host;
        }
    }
    return nullptr;
}

} // namespace

bool isKnownDawHost(const std::string& name) {
    return findHost(name) != nullptr;
}

std::string friendlyDawName(const std::string& name) {
    const DawHost* host = findHost(name);
    return host ? std::string(host->displayName) : std::string();
}

} // namespace quavermint::util
