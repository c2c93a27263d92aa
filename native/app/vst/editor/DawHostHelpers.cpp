/*
 * Finds out which workstation hosts the plugin and turns that into the editor's texts and guide
 * links. A HostIdentity is built from JUCE's description or, failing that, from the process; the
 * tables map it to a display name, and the name picks the guide page and the wording. kYourDaw
 * stands for a host without a known name, and an empty slug for no guide page. hostTextsFor() only
 * computes strings; applyHostTexts() puts them into the components.
 */
#include "app/vst/editor/DawHostHelpers.h"

#include "app/vst/PluginCaptureState.h"
#include "app/vst/editor/ModeChooser.h"
#include "core/util/DawHostNames.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <fstream>
#include <mutex>
#include <string_view>

#ifndef QUAVERMINT_GUIDE_SITE
// Must not end in a slash, as guideUrlFor() appends /guides to it. A build may define its own
// value.
#define QUAVERMINT_GUIDE_SITE "https://quavermint.com"
#endif

namespace quavermint {
namespace {

// Keys must be lower case, as they are searched in lowered text; an upper-case letter would never
// match. Several keys may give the same name.
struct DawKey {
    std::string_view key;
    std::string_view name;
};

// Searched in order; the first key found anywhere in the lowered description names the host.
constexpr std::array<DawKey, 34> kDawKeys{{
    {"ableton", "Ableton"},
    {"garageband", "GarageBand"},
    {"mainstage", "MainStage"},
    {"logic", "Logic"},
    {"cubase", "Cubase"},
    {"nuendo", "Nuendo"},
    {"wavelab", "WaveLab"},
    {"protools", "Pro Tools"},
    {"pro tools", "Pro Tools"},
    {"bitwig", "Bitwig"},
    {"studio one", "Studio One"},
    {"fl studio", "FL Studio"},
    {"reaper", "REAPER"},
    {"reason", "Reason"},
    {"cakewalk", "Cakewalk"},
    {"sonar", "Cakewalk"},
    {"audition", "Audition"},
    {"premiere", "Premiere"},
    {"digitalperformer", "DP"},
    {"digital performer", "DP"},
    {"samplitude", "Samplitude"},
    {"sequoia", "Sequoia"},
    {"waveform", "Waveform"},
    {"tracktion", "Waveform"},
    {"ardour", "Ardour"},
    {"renoise", "Renoise"},
    {"davinci", "Resolve"},
    {"final cut", "Final Cut"},
    {"maschine", "Maschine"},
    {"vienna", "VEP"},
    {"pyramix", "Pyramix"},
    {"sadie", "SADiE"},
    {"receptor", "Receptor"},
    {"waveburner", "WaveBurner"},
}};

// Validators, scanners and test hosts are never named, even when they name a workstation's maker.
constexpr std::array<std::string_view, 8> kUnnamedHosts{
    "unknown", "auval", "pluginval", "infohelper", "vbvstscanner", "testhost", "audiopluginhost", "au lab"};

// The name is compared whole and case-sensitively with the display name, so renaming an entry in
// kDawKeys without changing this table loses its guide.
struct GuidePage {
    std::string_view name;
    std::string_view slug;
};

constexpr std::array<GuidePage, 8> kGuidePages{{
    {"Logic", "record-system-audio-in-logic-pro"},
    {"Cubase", "record-system-audio-in-cubase"},
    {"Nuendo", "record-system-audio-in-cubase"},
    {"REAPER", "record-system-audio-in-reaper"},
    {"Ableton", "record-system-audio-in-ableton-live"},
    {"GarageBand", "record-system-audio-in-garageband"},
    {"Pro Tools", "record-system-audio-in-pro-tools"},
    {"Bitwig", "record-system-audio-in-bitwig"},
}};

// Changes only A to Z, so the bytes of UTF-8 names pass through untouched and the locale plays no
// part.
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool isUnnamedHost(const std::string& lower) {
    for (std::string_view unnamed : kUnnamedHosts) {
        if (lower.find(unnamed) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string slugOfName(const std::string& name) {
    for (const GuidePage& page : kGuidePages) {
        if (page.name == name) {
            return std::string(page.slug);
        }
    }
    return {};
}

// An unreadable file gives an empty string, which namesWorkstation() rejects. Reading by line also
// drops the newline that ends /proc/self/comm.
std::string firstLineOf(const char* file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool containsIgnoringCase(const juce::String& text, const char* part) {
    return text.containsIgnoreCase(part);
}

// A name the display-name table or the Linux workstation list knows.
bool namesWorkstation(const std::string& name) {
    return !name.empty() && (dawNameFromHostDescription(name) != kYourDaw || !util::friendlyDawName(name).empty());
}

juce::String arrow() {
    return juce::String::fromUTF8(" \xe2\x86\x97");
}

} // namespace

// A description from JUCE wins and leaves processName unset, which switches off the process
// fallback in hostDawName().
HostIdentity hostIdentityFrom(const std::string& juceDescription, const std::string& applicationPath,
                              const std::string& commandName) {
    HostIdentity host;
    host.applicationPath = applicationPath;
    if (!juceDescription.empty() && juceDescription != "Unknown") {
        host.description = juceDescription;
        return host;
    }
    // JUCE knows few Linux hosts, and those by executable name: name the host by its process.
    const std::string exeName = juce::File(applicationPath).getFileName().toStdString();
    host.processName = exeName;
    // The command name replaces the executable's only when it alone is recognised:
    // ld-linux-x86-64.so.2 with the command reaper gives reaper, while two unknown names keep the
    // executable's.
    if (!namesWorkstation(exeName) && namesWorkstation(commandName)) {
        host.processName = commandName; // started through a loader, or a renamed binary
    }
    // With no path and no recognised command the description becomes Unknown, which
    // isUnnamedHost() matches, so the host ends up as kYourDaw.
    host.description = host.processName.empty() ? std::string("Unknown") : host.processName;
    return host;
}

// Where /proc does not exist the command name comes back empty, and a host that JUCE cannot
// describe is named by its executable alone.
HostIdentity runningHostIdentity() {
    const juce::String description = juce::PluginHostType().getHostDescription();
    const juce::String path = juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFullPathName();
    return hostIdentityFrom(description.toStdString(), path.toStdString(), firstLineOf("/proc/self/comm"));
}

// Unnamed hosts are tested first, so VST3PluginTestHost gives kYourDaw although it is a real
// description. After that a key may stand anywhere in the text: Ableton Live is lowered to ableton
// live, contains ableton and gives Ableton.
std::string dawNameFromHostDescription(const std::string& description) {
    const std::string lower = lowered(description);
    if (isUnnamedHost(lower)) {
        return kYourDaw;
    }
    for (const DawKey& key : kDawKeys) {
        if (lower.find(key.key) != std::string::npos) {
            return std::string(key.name);
        }
    }
    return kYourDaw;
}

std::string hostDawName(const HostIdentity& host) {
    const std::string name = dawNameFromHostDescription(host.description);
    // The Linux list is asked only when the table has no name and the host was identified by its
    // process. Testing the process name as well keeps that list from naming a validator.
    if (name != kYourDaw || host.processName.empty() || isUnnamedHost(lowered(host.processName))) {
        return name;
    }
    const std::string linuxName = util::friendlyDawName(host.processName);
    return linuxName.empty() ? name : linuxName;
}

std::string hostDawName() {
    return hostDawName(runningHostIdentity());
}

std::string guideSlugForDaw(const std::string& descriptionOrProcessName) {
    return slugOfName(dawNameFromHostDescription(descriptionOrProcessName));
}

// The host's own name decides first; the chain's name is looked up only when the host's has no
// page.
std::string guideSlug(const HostIdentity& host, const std::string& chainDawName) {
    const std::string own = slugOfName(hostDawName(host));
    return own.empty() ? guideSlugForDaw(chainDawName) : own;
}

std::string guideSlug(const HostIdentity& host, PluginCaptureState& state) {
    std::string chainDawName;
    {
        // The lock covers only the copy of hostName; the table lookups run after it is released.
        std::lock_guard lock(state.hostNameMutex);
        chainDawName = state.hostName;
    }
    return guideSlug(host, chainDawName);
}

// An empty slug gives the address of the guides as a whole, so callers get a link in either case.
std::string guideUrlFor(const std::string& slug) {
    const std::string guides = std::string(QUAVERMINT_GUIDE_SITE) + "/guides";
    return slug.empty() ? guides : guides + "/" + slug;
}

std::string guideUrl(const HostIdentity& host, PluginCaptureState& state) {
    return guideUrlFor(guideSlug(host, state));
}

bool isAbletonHost(const std::string& description) {
    return lowered(description).find("ableton") != std::string::npos;
}

HostTexts hostTextsFor(const HostIdentity& host, const std::string& chainDawName) {
    HostTexts texts;
    const juce::String name(hostDawName(host));
    // An unrecognised host appears as plain DAW inside sentences: Needs DAW routing.
    const juce::String shortName = name == kYourDaw ? juce::String("DAW") : name;
    // The display name is Cubase whatever the edition, so Elements is told apart by the
    // application path, for example a folder named Cubase Elements.
    const bool elements = name == "Cubase" && juce::String(host.applicationPath).containsIgnoreCase("elements");
    const bool hasGuide = !guideSlug(host, chainDawName).empty();
    // The guide may be the chain's workstation's when the host itself has no name to give.
    const juce::String guideName =
        name == kYourDaw && hasGuide ? juce::String(dawNameFromHostDescription(chainDawName)) : name;

    texts.name = name;
    texts.recordSub = "Record, then drag out";
    texts.liveSub = elements ? juce::String("Not in Cubase Elements") : "Needs " + shortName + " routing";
    texts.mutedTitle = juce::String::fromUTF8("\xe2\x9a\xa0 Nothing reaches your ") + shortName + " track yet";
    const juce::String start = "Live to track starts muted, so you don't hear the audio twice. ";

    // This block returns early, so each text must be set either above it or inside it; a field
    // added further down would stay empty for Ableton.
    if (isAbletonHost(host.description)) {
        texts.mutedHelp = start + "Set this track's output to Sends Only.";
        texts.showMeHow = "Show me how";
        texts.alwaysEnable = "Always start with output on (I use Sends Only)";
        texts.routingHint = "Record it on a second track set to receive from this one.";
        return texts;
    }

    juce::String help;
    // Elements has to be tested before Cubase: its name is Cubase too, and the next branch would
    // point the user to a Group track, which this edition can't record from.
    if (elements) {
        help = "Cubase Elements can't record from a Group track, so use the Record tab here.";
    } else if (containsIgnoringCase(name, "cubase") || containsIgnoringCase(name, "nuendo")) {
        help = "In " + name + ", record it through a Group track set to No Bus.";
    } else if (hasGuide) {
        help = "Record it on a second track, as the " + guideName + " guide shows.";
    } else {
        help = "Record it on a second track that takes this track as its input.";
    }
    texts.mutedHelp = start + help;
    texts.showMeHow = hasGuide ? "Show me the " + guideName + " setup" + arrow() : "How to record this in your DAW" + arrow();
    texts.alwaysEnable = "Always start with output on (my routing is set up)";
    if (elements) {
        texts.routingHint = "Cubase Elements can't record from a Group track: use the Record tab.";
    } else if (name == "Cubase" || name == "Nuendo") {
        texts.routingHint = "Record on a track whose input is the Group (Group output: No Bus).";
    } else {
        texts.routingHint = "Add a second track, set its input to this track, arm it and record.";
    }
    return texts;
}

// The tabs get their subtitle, icon and colour as component properties. Setting a property does
// not redraw a component, hence the repaint() calls once both tabs are filled.
void applyHostTexts(const HostTexts& texts, HostTextTargets targets) {
    auto& record = targets.recordTab.getProperties();
    record.set("sub", texts.recordSub);
    // An opaque ARGB value exceeds the largest signed 32-bit integer, so it is stored as int64 to
    // stay positive: 0xffe0655c is 4292896092.
    record.set("iconColour", static_cast<juce::int64>(0xffe0655c));
    record.set("icon", "record");
    auto& live = targets.liveTab.getProperties();
    live.set("sub", texts.liveSub);
    live.set("iconColour", static_cast<juce::int64>(0xff0a84ff));
    live.set("icon", "live");
    targets.recordTab.repaint();
    targets.liveTab.repaint();

    // Without dontSendNotification the label's listeners would be told of a text change, as after
    // an edit by the user.
    targets.mutedTitleLabel.setText(texts.mutedTitle, juce::dontSendNotification);
    targets.mutedHelpLabel.setText(texts.mutedHelp, juce::dontSendNotification);
    targets.showMeHowLink.setButtonText(texts.showMeHow);
    targets.alwaysEnableToggle.setButtonText(texts.alwaysEnable);
    targets.routingHintLabel.setText(texts.routingHint, juce::dontSendNotification);
    targets.modeChooser.hostName = texts.name;
    targets.modeChooser.repaint();
}

} // namespace quavermint
