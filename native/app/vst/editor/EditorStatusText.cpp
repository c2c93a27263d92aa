/*
 * Turns plain capture-state values into the wording and colours of an editor's status area.
 * statusLineFor picks a state by priority, adds the rate and channels from captureDetail, and then
 * may replace the line with advice; errorLineText chooses between a supplied message and the two
 * code tables. The functions hold no state and touch no component, and several return an empty
 * string to mean that there is nothing to show.
 */
#include "app/vst/editor/EditorStatusText.h"

namespace quavermint {
namespace {

constexpr juce::uint32 kGreen = 0xff4caf50;
constexpr juce::uint32 kGreyDot = 0xff8a8a8e;
constexpr juce::uint32 kGreyText = 0xff9a9a9e;
constexpr juce::uint32 kRed = 0xffff7a70;
constexpr juce::uint32 kBrightText = 0xffe0e0e0;

juce::String dot() {
    // The bytes are UTF-8, so they go through fromUTF8; JUCE's plain char constructor expects
    // ASCII.
    return juce::String::fromUTF8(" \xc2\xb7 "); // " · "
}

juce::String kilohertz(std::uint32_t rate) {
    if (rate % 1000 == 0) {
        return juce::String(rate / 1000);
    }
    // One decimal, from integers so no locale can turn the point into a comma.
    const std::uint32_t tenths = (rate + 50) / 100;
    return juce::String(tenths / 10) + "." + juce::String(tenths % 10);
}

} // namespace

juce::String captureDetail(const StatusInputs& inputs) {
    if (!inputs.connected || inputs.captureRate == 0) {
        return {};
    }
    return kilohertz(inputs.captureRate) + " kHz" + dot() + juce::String(inputs.captureChannels) + " ch";
}

StatusLine statusLineFor(const StatusInputs& inputs, const juce::String& hostDawName) {
    StatusLine s;
    // The first match wins. Capturing is tested before the connection, and the two red states are
    // reached only without one.
    if (inputs.capturing) {
        s = {"Capturing", {}, juce::Colour(kGreen), juce::Colour(kGreyText)};
    } else if (inputs.connected && inputs.prepared) {
        s = {"Connected", {}, juce::Colour(kGreyDot), juce::Colour(kGreyText)};
    } else if (inputs.connected) {
        s = {"Waiting for " + hostDawName + "'s audio", {}, juce::Colour(kGreyDot), juce::Colour(kGreyText)};
    } else if (inputs.sandboxBlocked) {
        s = {"Blocked by host", {}, juce::Colour(kRed), juce::Colour(kBrightText)};
    } else {
        s = {"Daemon offline", {}, juce::Colour(kRed), juce::Colour(kBrightText)};
    }

    const juce::String detail = captureDetail(inputs);
    s.line = detail.isEmpty() ? s.status : s.status + dot() + detail;
    // These two cases replace the line but leave the status as chosen above, so the two fields can
    // say different things. The restart hint is built from the status, which drops the rate and
    // channels.
    if (inputs.sandboxBlocked) {
        s.line = "This host sandboxes plug-ins" + dot() + "use the Quavermint app to record";
    } else if (inputs.connected && !inputs.prepared) {
        s.line = s.status + dot() + "restart " + hostDawName + " if this stays";
    }
    return s;
}

juce::String captureErrorText(std::uint32_t code) {
    switch (code) {
    case 0:
        return {};
    case 1:
        return "Permission denied";
    case 2:
        return "Pipeline error";
    case 3:
        return "Invalid audio format";
    case 4:
        return "Already capturing";
    case 5:
        return "Not capturing";
    case 6:
        return "Internal error";
    case 7:
        return "Not owner of capture session";
    case 8:
        return "That capture source can't be recorded";
    default:
        // An unlisted code still shows its number, so 9 reads "Error (code 9)".
        return "Error (code " + juce::String(code) + ")";
    }
}

juce::String daemonStartFailureText(int outcome) {
    // Any outcome other than 1 or 2 counts as no failure and gives an empty text.
    switch (outcome) {
    case 1:
        return "Could not start the Quavermint app. Is it installed?";
    case 2:
        return "The Quavermint app did not start its capture service. Open the app and try again.";
    default:
        return {};
    }
}

juce::String errorLineText(std::uint32_t captureStatus, const juce::String& userMessage, bool connected,
                           int daemonStartOutcome) {
    // A capture error comes first, connected or not. The start failure is shown only while
    // disconnected, so it goes away once a connection exists.
    if (captureStatus != 0) {
        return userMessage.isNotEmpty() ? userMessage : captureErrorText(captureStatus);
    }
    return connected ? juce::String() : daemonStartFailureText(daemonStartOutcome);
}

juce::String oneCapturerText(const juce::String& leaseHolderHost) {
    const juce::String name = leaseHolderHost.isEmpty() ? juce::String("another instance") : leaseHolderHost;
    return "Quavermint is capturing in " + name + ".\nOnly one instance can capture at a time.";
}

juce::String guideLinkText(std::uint32_t excludedCount, bool hostHasGuide, const juce::String& hostDawName) {
    const juce::String arrow = juce::String::fromUTF8(" \xe2\x86\x92");
    // Both conditions are needed: a host with a guide but nothing excluded still gets the general
    // link.
    if (excludedCount != 0 && hostHasGuide) {
        return "How to record this in " + hostDawName + arrow;
    }
    return "See our recording guides" + arrow;
}

juce::String versionBannerText(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    return "Quavermint " + juce::String(major) + "." + juce::String(minor) + "." + juce::String(patch) +
           juce::String::fromUTF8(" is installed \xe2\x80\x94 restart your DAW to load it.");
}

} // namespace quavermint
