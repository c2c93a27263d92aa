#pragma once

// How the editor names the workstation that hosts the plug-in, finds the host's guide page, and
// words the Live-to-track texts that differ between workstations. Message thread; everything but
// runningHostIdentity() and the overloads that read the capture state is pure.

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

struct PluginCaptureState;

namespace quavermint {

class ModeChooser;

inline constexpr const char* kYourDaw = "your DAW";

// What the editor knows of its host process.
struct HostIdentity {
    // JUCE's host description ("Ardour", "Tracktion Waveform"); when JUCE does not know the host,
    // the host process's name as /proc gives it ("reaper", "bitwig-studio").
    std::string description;
    std::string processName;     // set only when the description is the process name
    std::string applicationPath; // the host executable's full path
};

// The host's description, or the process name when JUCE's description is empty or "Unknown".
HostIdentity hostIdentityFrom(const std::string& juceDescription, const std::string& applicationPath,
                              const std::string& commandName);
// Reads JUCE's host detection and, for a host JUCE does not know, /proc/self/exe and
// /proc/self/comm.
HostIdentity runningHostIdentity();

// The display name of the first table key found in the description ("Apple Logic" gives
// "Logic"); kYourDaw for validators, scanners and test hosts and when no key matches.
std::string dawNameFromHostDescription(const std::string& description);
// The display name of a host: the table's, else (for a host process JUCE does not know) the name
// of a Linux workstation; kYourDaw when neither names it.
std::string hostDawName(const HostIdentity& host);
std::string hostDawName();

// The guide page slug of the display name of a host description or process name; empty when that
// workstation has no guide page.
std::string guideSlugForDaw(const std::string& descriptionOrProcessName);
// The host's slug, or that of the workstation the feedback-protection chain found.
std::string guideSlug(const HostIdentity& host, const std::string& chainDawName);
std::string guideSlug(const HostIdentity& host, PluginCaptureState& state); // copies hostName under its mutex
// The guide site's address + "/guides/" + slug, or + "/guides" for no slug.
std::string guideUrlFor(const std::string& slug);
std::string guideUrl(const HostIdentity& host, PluginCaptureState& state);

bool isAbletonHost(const std::string& description);

// The texts that depend on the host.
struct HostTexts {
    juce::String name;       // hostDawName
    juce::String recordSub;  // the Record tab's subtitle
    juce::String liveSub;    // the Live tab's subtitle
    juce::String mutedTitle;
    juce::String mutedHelp;
    juce::String showMeHow;
    juce::String alwaysEnable;
    juce::String routingHint;
};

HostTexts hostTextsFor(const HostIdentity& host, const std::string& chainDawName);

// The editor's controls that carry host texts.
struct HostTextTargets {
    juce::Button& recordTab;
    juce::Button& liveTab;
    juce::Label& mutedTitleLabel;
    juce::Label& mutedHelpLabel;
    juce::Button& showMeHowLink;
    juce::Button& alwaysEnableToggle;
    juce::Label& routingHintLabel;
    ModeChooser& modeChooser;
};

// Sets the texts, the tabs' "sub", "icon" and "iconColour" properties, and the chooser's host name.
void applyHostTexts(const HostTexts& texts, HostTextTargets targets);

} // namespace quavermint
