/*
 * Checks the helpers that turn what is known of the host program (a description, an executable
 * path, a process name) into a display name, a guide page and the editor's wording. Tables drive
 * most of it, with inputs and expected results side by side in a row. The later tests build their
 * input with hostIdentityFrom and pass it on to guideSlug, guideUrl and hostTextsFor, so a change
 * in how hosts are recognised can show up in several of them. The last test follows the texts into
 * real JUCE components.
 */
#include "app/vst/editor/DawHostHelpers.h"

#include "app/vst/PluginCaptureState.h"
#include "app/vst/editor/ModeChooser.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

// One description and the two answers expected for it. An empty slug means that the host has no
// guide page of its own.
struct NameCase {
    const char* description;
    const char* name;
    const char* slug;
};

// Empty, but needed: a value-parameterised suite is tied to its fixture class, and each table here
// has its own row type.
class DawNameTable : public testing::TestWithParam<NameCase> {};

TEST_P(DawNameTable, NamesTheHostAndFindsItsGuidePage) {
    const NameCase& c = GetParam();
    // The description is streamed into the failure message because the generated test names carry
    // just an index.
    EXPECT_EQ(dawNameFromHostDescription(c.description), c.name) << c.description;
    EXPECT_EQ(guideSlugForDaw(c.description), c.slug) << c.description;
}

// The rows show that a name is found inside a longer text ("Ableton Live 11", "ardour8") and in
// either case ("Reaper", "reaper"). Several descriptions may share a name, and two names a page:
// Nuendo gets Cubase's slug. Exclusions must win over matches, since "Ableton Live 11" is Ableton
// while "Ableton Live InfoHelper" stays "your DAW". Check a new table entry against the negative
// rows as well as its own.
INSTANTIATE_TEST_SUITE_P(Descriptions, DawNameTable, testing::Values(
    NameCase{"Apple Logic", "Logic", "record-system-audio-in-logic-pro"},
    NameCase{"Apple GarageBand", "GarageBand", "record-system-audio-in-garageband"},
    NameCase{"Apple MainStage", "MainStage", ""},
    NameCase{"Tracktion Waveform", "Waveform", ""},
    NameCase{"Tracktion", "Waveform", ""},
    NameCase{"Cakewalk Sonar", "Cakewalk", ""},
    NameCase{"Sonar", "Cakewalk", ""},
    NameCase{"Steinberg Cubase", "Cubase", "record-system-audio-in-cubase"},
    NameCase{"Steinberg Nuendo", "Nuendo", "record-system-audio-in-cubase"},
    NameCase{"Steinberg WaveLab", "WaveLab", ""},
    NameCase{"ProTools", "Pro Tools", "record-system-audio-in-pro-tools"},
    NameCase{"Avid Pro Tools Ultimate", "Pro Tools", "record-system-audio-in-pro-tools"},
    NameCase{"Ableton Live 11", "Ableton", "record-system-audio-in-ableton-live"},
    NameCase{"Bitwig Studio", "Bitwig", "record-system-audio-in-bitwig"},
    NameCase{"Reaper", "REAPER", "record-system-audio-in-reaper"},
    NameCase{"reaper", "REAPER", "record-system-audio-in-reaper"},
    NameCase{"PreSonus Studio One", "Studio One", ""},
    NameCase{"Image Line FL Studio", "FL Studio", ""},
    NameCase{"Propellerhead Reason", "Reason", ""},
    NameCase{"MOTU DigitalPerformer", "DP", ""},
    NameCase{"Digital Performer", "DP", ""},
    NameCase{"Magix Samplitude", "Samplitude", ""},
    NameCase{"Magix Sequoia", "Sequoia", ""},
    NameCase{"Ardour", "Ardour", ""},
    NameCase{"ardour8", "Ardour", ""},
    NameCase{"Renoise", "Renoise", ""},
    NameCase{"DaVinci Resolve", "Resolve", ""},
    NameCase{"Final Cut Pro", "Final Cut", ""},
    NameCase{"Native Instruments Maschine 2", "Maschine", ""},
    NameCase{"Vienna Ensemble Pro", "VEP", ""},
    NameCase{"Merging Pyramix", "Pyramix", ""},
    NameCase{"SADiE", "SADiE", ""},
    NameCase{"Muse Receptor", "Receptor", ""},
    NameCase{"Apple WaveBurner", "WaveBurner", ""},
    NameCase{"Adobe Audition", "Audition", ""},
    NameCase{"Adobe Premiere Pro", "Premiere", ""},
    // Validators, scanners and test hosts have no name, even when they name a maker.
    NameCase{"JUCE AudioPluginHost", "your DAW", ""},
    NameCase{"pluginval", "your DAW", ""},
    NameCase{"Steinberg TestHost", "your DAW", ""},
    NameCase{"auval", "your DAW", ""},
    NameCase{"AU Lab", "your DAW", ""},
    NameCase{"Ableton Live InfoHelper", "your DAW", ""},
    NameCase{"VBVSTScanner", "your DAW", ""},
    NameCase{"Unknown", "your DAW", ""},
    NameCase{"", "your DAW", ""},
    NameCase{"Some Editor", "your DAW", ""},
    // The table's order decides: GarageBand before Logic, Cubase before Nuendo.
    NameCase{"Logic GarageBand bridge", "GarageBand", "record-system-audio-in-garageband"},
    NameCase{"Nuendo Cubase", "Cubase", "record-system-audio-in-cubase"}));

// The first three strings after the reason are inputs; description and name are results. The path
// is both, as the identity must hand it on unchanged.
struct IdentityCase {
    const char* why;
    const char* juceDescription;
    const char* path;
    const char* comm;
    const char* description;
    const char* name;
};

class HostIdentityFrom : public testing::TestWithParam<IdentityCase> {};

TEST_P(HostIdentityFrom, FallsBackToTheProcessNameForHostsJuceDoesNotKnow) {
    const IdentityCase& c = GetParam();
    // Two steps are checked from one row: which text becomes the description, and what name
    // hostDawName then makes of it. "Unknown" with the command "reaper" first gives "reaper", then
    // "REAPER".
    const HostIdentity host = hostIdentityFrom(c.juceDescription, c.path, c.comm);
    EXPECT_EQ(host.description, c.description) << c.why;
    EXPECT_EQ(host.applicationPath, c.path) << c.why;
    EXPECT_EQ(hostDawName(host), c.name) << c.why;
}

// A description JUCE does supply wins: "Ardour" is not replaced by "ardour-8.4". In the loader row
// the path names ld-linux, so the name can come from the command alone. The python3 row keeps the
// fallback from presenting just any process as a workstation: its description is taken over, yet
// the name stays "your DAW". With neither path nor command, the description remains "Unknown" and
// does not turn empty.
INSTANTIATE_TEST_SUITE_P(Hosts, HostIdentityFrom, testing::Values(
    IdentityCase{"JUCE knows Ardour", "Ardour", "/opt/Ardour-8/bin/ardour-8.4", "ardour-8.4", "Ardour", "Ardour"},
    IdentityCase{"REAPER on Linux is unknown to JUCE", "Unknown", "/opt/REAPER/reaper", "reaper", "reaper", "REAPER"},
    IdentityCase{"an empty description counts as unknown", "", "/usr/bin/bitwig-studio", "bitwig-studio",
                 "bitwig-studio", "Bitwig"},
    IdentityCase{"a Linux workstation the table does not list", "Unknown", "/usr/bin/qtractor", "qtractor",
                 "qtractor", "Qtractor"},
    IdentityCase{"started through a loader: the command names it", "Unknown", "/lib64/ld-linux-x86-64.so.2", "reaper",
                 "reaper", "REAPER"},
    IdentityCase{"a validator's process is not named", "Unknown", "/usr/bin/pluginval", "pluginval", "pluginval",
                 "your DAW"},
    IdentityCase{"an unknown program", "Unknown", "/usr/bin/python3", "python3", "python3", "your DAW"},
    IdentityCase{"no path and no command", "Unknown", "", "", "Unknown", "your DAW"}));

// Pins the order of choice: the host's own page, then the page of the workstation found in the
// chain, then an empty slug. Studio One serves as the host without a page, REAPER as the one that
// has its own.
TEST(GuideSlug, UsesTheChainsWorkstationWhenTheHostHasNoPage) {
    const HostIdentity studioOne = hostIdentityFrom("PreSonus Studio One", "/x/Studio One", "");
    EXPECT_EQ(guideSlug(studioOne, ""), "");
    EXPECT_EQ(guideSlug(studioOne, "Logic Pro"), "record-system-audio-in-logic-pro");
    const HostIdentity reaper = hostIdentityFrom("REAPER", "/x/reaper", "");
    EXPECT_EQ(guideSlug(reaper, "Ableton Live"), "record-system-audio-in-reaper") << "the host's own page comes first";

    PluginCaptureState state;
    {
        // The inner block releases the mutex before the state is handed to guideSlug and guideUrl,
        // which leaves them free to lock it themselves.
        std::lock_guard lock(state.hostNameMutex);
        state.hostName = "Bitwig Studio";
    }
    EXPECT_EQ(guideSlug(studioOne, state), "record-system-audio-in-bitwig");
    const std::string url = guideUrl(studioOne, state);
    // Compares just the end of the address, so the test does not depend on the site in front of
    // it. If the address were shorter than the expected ending, the unsigned subtraction would
    // wrap and substr would throw, which also fails the test.
    EXPECT_EQ(url.substr(url.size() - std::string("/guides/record-system-audio-in-bitwig").size()),
              "/guides/record-system-audio-in-bitwig");
    const std::string guides = guideUrlFor("");
    // Without a slug the link goes to the guides' index, with no slash after it; 7 is the length
    // of "/guides".
    EXPECT_EQ(guides.substr(guides.size() - 7), "/guides");
    // Guards the joint between the base address and the path, where a slash on both sides would
    // give two.
    EXPECT_EQ(guides.find("//guides"), std::string::npos);
}

TEST(IsAbletonHost, IgnoresCase) {
    EXPECT_TRUE(isAbletonHost("Ableton Live 12"));
    EXPECT_TRUE(isAbletonHost("ABLETON"));
    EXPECT_FALSE(isAbletonHost("Logic"));
}

// Description, path and chain are the inputs, and the fields from liveSub on are the expected
// wording. The chain is the workstation name found by other means, empty if there is none.
struct TextsCase {
    const char* why;
    const char* description;
    const char* path;
    const char* chain;
    const char* liveSub;
    const char* mutedTitle;
    const char* help; // after the muted start
    const char* showMeHow;
    const char* alwaysEnable;
    const char* routingHint;
};

class HostTextsFor : public testing::TestWithParam<TextsCase> {};

TEST_P(HostTextsFor, WordsTheLiveModeForTheHost) {
    const TextsCase& c = GetParam();
    const HostTexts t = hostTextsFor(hostIdentityFrom(c.description, c.path, ""), c.chain);
    EXPECT_EQ(t.recordSub, "Record, then drag out") << c.why;
    EXPECT_EQ(t.liveSub, c.liveSub) << c.why;
    // The title and the link text contain characters outside ASCII, which juce::String's plain
    // constructor does not take, hence fromUTF8. The columns compared through juce::String(...)
    // must stay ASCII or change to fromUTF8 too.
    EXPECT_EQ(t.mutedTitle, juce::String::fromUTF8(c.mutedTitle)) << c.why;
    // The opening sentence is the same for all hosts, so the table holds just the part that
    // differs.
    EXPECT_EQ(t.mutedHelp, "Live to track starts muted, so you don't hear the audio twice. " + juce::String(c.help))
        << c.why;
    EXPECT_EQ(t.showMeHow, juce::String::fromUTF8(c.showMeHow)) << c.why;
    EXPECT_EQ(t.alwaysEnable, juce::String(c.alwaysEnable)) << c.why;
    EXPECT_EQ(t.routingHint, juce::String(c.routingHint)) << c.why;
}

// The two Cubase rows share a description and differ in the path, so the edition must be read from
// the "Cubase Elements 13" folder. For an unnamed host the wording shortens "your DAW" to "DAW",
// giving "Needs DAW routing" and avoiding a doubled "your". In the last row the chain's REAPER
// decides the guide named in the help and the link, but not the host's name: the title still says
// "your DAW track".
INSTANTIATE_TEST_SUITE_P(Hosts, HostTextsFor, testing::Values(
    TextsCase{"Ableton: Sends Only", "Ableton Live 11", "/x/Live", "", "Needs Ableton routing",
              "⚠ Nothing reaches your Ableton track yet", "Set this track's output to Sends Only.", "Show me how",
              "Always start with output on (I use Sends Only)",
              "Record it on a second track set to receive from this one."},
    TextsCase{"Cubase Elements sends the user to the Record tab", "Steinberg Cubase",
              "/opt/Steinberg/Cubase Elements 13/cubase", "", "Not in Cubase Elements",
              "⚠ Nothing reaches your Cubase track yet",
              "Cubase Elements can't record from a Group track, so use the Record tab here.",
              "Show me the Cubase setup ↗", "Always start with output on (my routing is set up)",
              "Cubase Elements can't record from a Group track: use the Record tab."},
    TextsCase{"Cubase: a Group track", "Steinberg Cubase", "/opt/Steinberg/Cubase 13/cubase", "",
              "Needs Cubase routing", "⚠ Nothing reaches your Cubase track yet",
              "In Cubase, record it through a Group track set to No Bus.", "Show me the Cubase setup ↗",
              "Always start with output on (my routing is set up)",
              "Record on a track whose input is the Group (Group output: No Bus)."},
    TextsCase{"Nuendo shares Cubase's guide", "Steinberg Nuendo", "/x/nuendo", "", "Needs Nuendo routing",
              "⚠ Nothing reaches your Nuendo track yet", "In Nuendo, record it through a Group track set to No Bus.",
              "Show me the Nuendo setup ↗", "Always start with output on (my routing is set up)",
              "Record on a track whose input is the Group (Group output: No Bus)."},
    TextsCase{"Logic has a guide", "Apple Logic", "/x/Logic", "", "Needs Logic routing",
              "⚠ Nothing reaches your Logic track yet", "Record it on a second track, as the Logic guide shows.",
              "Show me the Logic setup ↗", "Always start with output on (my routing is set up)",
              "Add a second track, set its input to this track, arm it and record."},
    TextsCase{"Studio One has no guide", "PreSonus Studio One", "/x/Studio One", "", "Needs Studio One routing",
              "⚠ Nothing reaches your Studio One track yet",
              "Record it on a second track that takes this track as its input.", "How to record this in your DAW ↗",
              "Always start with output on (my routing is set up)",
              "Add a second track, set its input to this track, arm it and record."},
    TextsCase{"an unknown host", "Unknown", "", "", "Needs DAW routing", "⚠ Nothing reaches your DAW track yet",
              "Record it on a second track that takes this track as its input.", "How to record this in your DAW ↗",
              "Always start with output on (my routing is set up)",
              "Add a second track, set its input to this track, arm it and record."},
    TextsCase{"an unnamed host whose chain found REAPER names REAPER's guide", "JUCE AudioPluginHost", "", "REAPER",
              "Needs DAW routing", "⚠ Nothing reaches your DAW track yet",
              "Record it on a second track, as the REAPER guide shows.", "Show me the REAPER setup ↗",
              "Always start with output on (my routing is set up)",
              "Add a second track, set its input to this track, arm it and record."}));

TEST(ApplyHostTexts, SetsTheTabsLabelsAndTheChoosersHostName) {
    // Declared first so that it is destroyed last: the components below need JUCE's GUI set up for
    // as long as they live.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TextButton recordTab("Record");
    juce::TextButton liveTab("Live to track");
    juce::Label mutedTitle, mutedHelp, routingHint;
    juce::HyperlinkButton showMeHow;
    juce::ToggleButton alwaysEnable;
    ModeChooser chooser;
    const HostTexts texts = hostTextsFor(hostIdentityFrom("REAPER", "/opt/REAPER/reaper", ""), "");
    // The list is positional, and it holds two text buttons and three labels of the same type.
    // Swapping two of these would still compile; the checks below on each one's text are what
    // would notice.
    applyHostTexts(texts, {recordTab, liveTab, mutedTitle, mutedHelp, showMeHow, alwaysEnable, routingHint, chooser});

    // The subtitle, icon and icon colour travel as named properties of the button. The keys are
    // plain strings, so a misspelt one reads back as an empty value rather than failing to
    // compile.
    EXPECT_EQ(recordTab.getProperties()["sub"].toString(), "Record, then drag out");
    EXPECT_EQ(recordTab.getProperties()["icon"].toString(), "record");
    // An opaque ARGB colour has its top bit set and does not fit a signed 32-bit int, so it is
    // stored and compared as a 64-bit number.
    EXPECT_EQ(static_cast<juce::int64>(recordTab.getProperties()["iconColour"]), 0xffe0655cLL);
    EXPECT_EQ(liveTab.getProperties()["sub"].toString(), "Needs REAPER routing");
    EXPECT_EQ(liveTab.getProperties()["icon"].toString(), "live");
    EXPECT_EQ(static_cast<juce::int64>(liveTab.getProperties()["iconColour"]), 0xff0a84ffLL);
    EXPECT_EQ(mutedTitle.getText(), texts.mutedTitle);
    EXPECT_EQ(mutedHelp.getText(), texts.mutedHelp);
    EXPECT_EQ(routingHint.getText(), texts.routingHint);
    EXPECT_EQ(showMeHow.getButtonText(), juce::String::fromUTF8("Show me the REAPER setup ↗"));
    EXPECT_EQ(alwaysEnable.getButtonText(), "Always start with output on (my routing is set up)");
    // The chooser receives the bare name and builds its own sentences from it, as the title on the
    // next line shows.
    EXPECT_EQ(chooser.hostName, "REAPER");
    EXPECT_EQ(chooser.titleText(), "How do you want to bring audio into REAPER?");
}

} // namespace
} // namespace quavermint
