// The capture plug-in's processor in-process: preferences read at construction, saved state,
// the process-wide count of prepared instances and what they ask of their service links, and the
// buffer the live reader leaves when it has nothing to play.
#include "app/vst/PluginIPC.h"
#include "app/vst/PluginParameters.h"
#include "app/vst/QuavermintCapturePlugin.h"
#include "SavedStateText.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quavermint::test::LogLineCapture;
using quavermint::test::ScopedHome;

// What every link of a test was asked, in order ("start 48000 2 512", "stop", "refresh", ...).
using RequestLog = std::vector<std::string>;

// Drives the capture processor with no host and, but for one test, no real service link: the
// fixture builds plug-ins on a temporary home, gives them links that write down what they are
// asked, and records pauses instead of sleeping. Preference files must be written before a plug-in
// is made, because it reads them at construction. Tests then compare its state, its parameters,
// the request log or the processed buffer. The count of prepared instances is shared by the whole
// process, so a plug-in prepared in one test has to be released or destroyed before the next.
class RecordingLink final : public IServiceLink {
public:
    RecordingLink(RequestLog& log, int id) : log(log), id(id) {}
    void start() override { note("started"); }
    void requestStartCapture(std::uint32_t rate, std::uint32_t channels, std::uint32_t blockSize) override {
        note("start " + std::to_string(rate) + " " + std::to_string(channels) + " " + std::to_string(blockSize));
    }
    void requestStopCapture() override { note("stop"); }
    void requestStartDaemon() override { note("daemon"); }
    void requestChainRefresh() override { note("refresh"); }
    void stop(int) override { note("stopped"); }

private:
    // Links of one test share a log, so the number in front tells them apart and the order across
    // instances can be checked too: "link1 start 44100 2 256", then "link2 started".
    void note(const std::string& what) { log.push_back("link" + std::to_string(id) + " " + what); }
    RequestLog& log;
    int id;
};

class CapturePlugin : public testing::Test {
protected:
    CapturePlugin() { unsetenv("DISPLAY"); }

    fs::path supportFolder() const { return home.path() / "Library" / "Application Support" / "Quavermint"; }

    QuavermintCapturePlugin::Environment environment() {
        QuavermintCapturePlugin::Environment env;
        env.appSupportFolder = supportFolder();
        env.setUpProcess = false;
        // Numbers follow the order in which links are made, not plug-ins: a plug-in has no link
        // until it is prepared or its editor asks for one. The lambdas capture the fixture, so a
        // plug-in must not outlive it.
        env.makeLink = [this](PluginCaptureState&) { return std::make_unique<RecordingLink>(requests, ++links); };
        // Kept for comparison instead of slept, so a test can check the length of a pause without
        // waiting for it.
        env.pause = [this](std::chrono::milliseconds duration) { pauses.push_back(duration); };
        return env;
    }

    std::unique_ptr<QuavermintCapturePlugin> makePlugin(PluginBuild build = PluginBuild::instrument) {
        return std::make_unique<QuavermintCapturePlugin>(build, environment());
    }

    void writeSupportFile(const char* name, const std::string& content) {
        // An ofstream creates no folders and would fail silently, so the folder has to exist
        // first.
        fs::create_directories(supportFolder());
        std::ofstream(supportFolder() / name, std::ios::binary) << content;
    }

    std::string readSupportFile(const char* name) {
        std::ifstream in(supportFolder() / name, std::ios::binary);
        std::ostringstream text;
        // An empty file sets the failbit of text here, yet str() still returns "". A missing file
        // reads the same, which is why absence is checked with fs::exists.
        text << in.rdbuf();
        return text.str();
    }

    // Declared first, so it is set up before JUCE and torn down after it; plug-ins are locals of
    // the tests and are gone before either.
    ScopedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    RequestLog requests;
    int links = 0;
    std::vector<std::chrono::milliseconds> pauses;
};

// The id must be one the plug-in registers: getParameter returns null for others, and the result
// is dereferenced here.
juce::RangedAudioParameter& parameter(QuavermintCapturePlugin& plugin, const char* id) {
    return *plugin.parameters().getParameter(id);
}

// --- Construction ---

struct StartCase {
    const char* why;
    const char* modeFile; // nullptr: none
    CaptureMode mode;
    bool firstRun;
    const char* modeFileAfter; // nullptr: still none
};

class PluginStart : public CapturePlugin, public testing::WithParamInterface<StartCase> {};

// A workstation's scan constructs the plug-in too: construction only reads the mode file, which is
// written when the user chooses a mode (the editor), so a scan leaves a first run for the user.
TEST_P(PluginStart, ReadsTheModeFileAndNeverWritesIt) {
    const StartCase& c = GetParam();
    if (c.modeFile != nullptr) {
        // Has to come before makePlugin, which reads the file once at construction.
        writeSupportFile(PluginPreferences::kCaptureModeFile, c.modeFile);
    }
    auto plugin = makePlugin();
    EXPECT_EQ(plugin->captureState().captureMode.load(), c.mode) << c.why;
    EXPECT_EQ(plugin->isFirstRun(), c.firstRun) << c.why;
    if (c.modeFileAfter == nullptr) {
        EXPECT_FALSE(fs::exists(supportFolder() / PluginPreferences::kCaptureModeFile)) << c.why;
    } else {
        EXPECT_EQ(readSupportFile(PluginPreferences::kCaptureModeFile), c.modeFileAfter) << c.why;
    }
}

// Only the exact text "route" selects Live to track. Other text that isn't empty, such as "route "
// or "Route", falls back to Record but still counts as a choice made, so it is no first run. An
// empty file counts as no choice, like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginStart,
    testing::Values(StartCase{"no mode file: a first run", nullptr, CaptureMode::record, true, nullptr},
                    StartCase{"an empty mode file: a first run", "", CaptureMode::record, true, ""},
                    StartCase{"route", "route", CaptureMode::liveToTrack, false, "route"},
                    StartCase{"route with a trailing blank", "route ", CaptureMode::record, false, "route "},
                    StartCase{"Route", "Route", CaptureMode::record, false, "Route"}));

// The file's presence is what counts: it is empty here and holds a newline in other tests, with
// the same result. The first plug-in is made before the file exists and so shows the output off by
// default.
TEST_F(CapturePlugin, StartsWithItsOutputOnWhenTheAutoOutputFileExists) {
    EXPECT_FALSE(makePlugin()->captureState().outputEnabled.load());
    writeSupportFile(".vst-auto-output", "");
    EXPECT_TRUE(makePlugin()->captureState().outputEnabled.load());
}

// Both share one name, so a host tells them apart by their buses: the instrument has a stereo
// output alone, the effect a stereo input as well. That input is what the effect passes on when it
// has nothing to play.
TEST_F(CapturePlugin, BothBuildsAnswerTheSameNameWithTheirOwnBuses) {
    auto instrument = makePlugin(PluginBuild::instrument);
    auto effect = makePlugin(PluginBuild::effect);
    EXPECT_EQ(instrument->getName(), "Quavermint Capture");
    EXPECT_EQ(effect->getName(), "Quavermint Capture");

    EXPECT_EQ(instrument->getBusCount(true), 0);
    ASSERT_EQ(instrument->getBusCount(false), 1);
    EXPECT_EQ(instrument->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(instrument->getBus(false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    ASSERT_EQ(effect->getBusCount(true), 1);
    EXPECT_EQ(effect->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(effect->getBus(true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    ASSERT_EQ(effect->getBusCount(false), 1);
    EXPECT_EQ(effect->getBus(false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    for (auto* plugin : {instrument.get(), effect.get()}) {
        EXPECT_FALSE(plugin->acceptsMidi());
        EXPECT_FALSE(plugin->producesMidi());
        EXPECT_EQ(plugin->getNumPrograms(), 1);
        EXPECT_EQ(plugin->getTailLengthSeconds(), 0.0);
    }
}

TEST_F(CapturePlugin, HasItsThreeParametersWithTheirRangesAndDefaults) {
    auto plugin = makePlugin();
    auto& gain = parameter(*plugin, pluginparams::kGain);
    EXPECT_EQ(gain.getName(100), "Gain");
    EXPECT_EQ(gain.getLabel(), "dB");
    EXPECT_FLOAT_EQ(gain.getNormalisableRange().start, -24.0f);
    EXPECT_FLOAT_EQ(gain.getNormalisableRange().end, 12.0f);
    EXPECT_FLOAT_EQ(gain.getNormalisableRange().interval, 0.1f);
    // getDefaultValue is normalised to 0..1, so it is converted back to decibels before it is
    // compared with 0 dB. The two switches need no conversion, as their values are the ends 0 and
    // 1.
    EXPECT_FLOAT_EQ(gain.convertFrom0to1(gain.getDefaultValue()), 0.0f);
    EXPECT_EQ(parameter(*plugin, pluginparams::kMono).getName(100), "Mono Sumdown");
    EXPECT_EQ(parameter(*plugin, pluginparams::kMono).getDefaultValue(), 0.0f);
    EXPECT_EQ(parameter(*plugin, pluginparams::kDcFilter).getName(100), "DC Filter");
    EXPECT_EQ(parameter(*plugin, pluginparams::kDcFilter).getDefaultValue(), 1.0f);
    EXPECT_EQ(plugin->getParameters().size(), 3);
}

// A bare state says Live to track, while a plug-in made without a mode file says Record: the
// constructor overwrites this default. Code that uses the state without a plug-in gets the values
// here.
TEST(PluginCaptureStateDefaults, AreThoseOfAnInstanceBeforeItReadsItsPreferences) {
    const PluginCaptureState state;
    EXPECT_EQ(state.liveSlot.load(), -1);
    EXPECT_EQ(state.recordSlot.load(), -1);
    EXPECT_TRUE(state.leaseOwner.load());
    EXPECT_EQ(state.captureMode.load(), CaptureMode::liveToTrack);
    EXPECT_EQ(state.hostRate.load(), 48000u);
    EXPECT_EQ(state.hostChannels.load(), 2u);
    EXPECT_EQ(state.hostBlockSize.load(), 512u);
    EXPECT_EQ(state.ring.load(), nullptr);
    EXPECT_FALSE(state.hostFormatSet.load());
}

// --- Saved state ---

TEST_F(CapturePlugin, StateRoundTripRestoresParametersOutputModeAndEditorProperties) {
    auto saved = makePlugin();
    // setValueNotifyingHost takes a normalised value, hence convertTo0to1. Each value set below
    // differs from what a new plug-in starts with (gain 0 dB, mono off, DC filter on, output off,
    // Record), so a restore that did nothing would be noticed.
    parameter(*saved, pluginparams::kGain).setValueNotifyingHost(parameter(*saved, pluginparams::kGain).convertTo0to1(-6.5f));
    parameter(*saved, pluginparams::kMono).setValueNotifyingHost(1.0f);
    parameter(*saved, pluginparams::kDcFilter).setValueNotifyingHost(0.0f);
    saved->captureState().outputEnabled = true;
    saved->captureState().captureMode = CaptureMode::liveToTrack;
    // A property on the parameter tree itself, not a parameter; it has to travel in the same saved
    // state.
    saved->parameters().state.setProperty("editorW", 640, nullptr);
    juce::MemoryBlock data;
    saved->getStateInformation(data);

    // Makes sure the second plug-in starts as a first run in Record mode, so that its later mode
    // can only have come from the state. Removing a file that isn't there is no error.
    fs::remove(supportFolder() / PluginPreferences::kCaptureModeFile);
    auto restored = makePlugin();
    ASSERT_TRUE(restored->isFirstRun());
    restored->setStateInformation(data.getData(), static_cast<int>(data.getSize()));

    EXPECT_FALSE(restored->isFirstRun());
    // The gain passes through a normalised float and back, so -6.5 may return with a small
    // rounding error.
    EXPECT_NEAR(parameter(*restored, pluginparams::kGain).convertFrom0to1(parameter(*restored, pluginparams::kGain).getValue()),
                -6.5f, 1.0e-4f);
    EXPECT_EQ(parameter(*restored, pluginparams::kMono).getValue(), 1.0f);
    EXPECT_EQ(parameter(*restored, pluginparams::kDcFilter).getValue(), 0.0f);
    // The raw value is in decibels and is held apart from the normalised one checked above; both
    // have to follow the restored state.
    EXPECT_FLOAT_EQ(restored->parameters().getRawParameterValue(pluginparams::kGain)->load(), -6.5f);
    EXPECT_TRUE(restored->captureState().outputEnabled.load());
    EXPECT_EQ(restored->captureState().captureMode.load(), CaptureMode::liveToTrack);
    EXPECT_EQ(static_cast<int>(restored->parameters().state.getProperty("editorW")), 640);
}

TEST_F(CapturePlugin, StateOfAnotherPluginOrNoneChangesNothing) {
    writeSupportFile(PluginPreferences::kCaptureModeFile, "route");
    writeSupportFile(".vst-auto-output", "\n");
    auto plugin = makePlugin();
    // The first plug-in has already read "route" and stays in Live to track; with the file gone,
    // the next one is a first run. One shows that settings survive a foreign state, the other that
    // such a state does not end a first run.
    fs::remove(supportFolder() / PluginPreferences::kCaptureModeFile);
    auto firstRun = makePlugin();
    // Away from its default, so that a reset to defaults would show as well as a changed value.
    parameter(*plugin, pluginparams::kMono).setValueNotifyingHost(1.0f);

    juce::MemoryBlock otherTag;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("OTHER_PLUGIN"), otherTag);
    const std::string garbage = "not a state at all";
    juce::MemoryBlock truncated;
    plugin->getStateInformation(truncated);
    // The header keeps the length of the whole text, which no longer matches the bytes that are
    // left.
    truncated.setSize(truncated.getSize() / 2);

    struct Foreign {
        const char* why;
        const void* data;
        int size;
    };
    for (const auto& [why, data, size] :
         {Foreign{"another tag", otherTag.getData(), static_cast<int>(otherTag.getSize())},
          Foreign{"bytes of no state", garbage.data(), static_cast<int>(garbage.size())},
          Foreign{"half a state", truncated.getData(), static_cast<int>(truncated.getSize())},
          Foreign{"nothing", nullptr, 0}}) {
        plugin->setStateInformation(data, size);
        firstRun->setStateInformation(data, size);
        EXPECT_EQ(parameter(*plugin, pluginparams::kMono).getValue(), 1.0f) << why;
        EXPECT_TRUE(plugin->captureState().outputEnabled.load()) << why;
        EXPECT_EQ(plugin->captureState().captureMode.load(), CaptureMode::liveToTrack) << why;
        EXPECT_TRUE(firstRun->isFirstRun()) << why;
    }
}

TEST_F(CapturePlugin, OlderStateWithoutOutputOrModeRestoresAsAFirstRunStarts) {
    juce::XmlElement older(pluginparams::kTreeType);
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary(older, data);

    // Both files set the opposite of what the older state should give, so the result below can't
    // be left over from construction: the missing output entry turns the output off, and the
    // missing mode gives Live to track.
    writeSupportFile(PluginPreferences::kCaptureModeFile, "record");
    writeSupportFile(".vst-auto-output", "\n");
    auto plugin = makePlugin();
    ASSERT_EQ(plugin->captureState().captureMode.load(), CaptureMode::record);
    plugin->setStateInformation(data.getData(), static_cast<int>(data.getSize()));
    EXPECT_FALSE(plugin->captureState().outputEnabled.load());
    EXPECT_EQ(plugin->captureState().captureMode.load(), CaptureMode::liveToTrack)
        << "a state without a mode was saved before there was a Record mode: Live to track";

    juce::XmlElement unknownMode(pluginparams::kTreeType);
    unknownMode.setAttribute("captureMode", 7);
    juce::AudioProcessor::copyXmlToBinary(unknownMode, data);
    // The load before left Live to track; without going back to Record, an ignored value 7 would
    // pass unnoticed.
    plugin->captureState().captureMode = CaptureMode::record;
    plugin->setStateInformation(data.getData(), static_cast<int>(data.getSize()));
    EXPECT_EQ(plugin->captureState().captureMode.load(), CaptureMode::liveToTrack) << "only 0 is Record";

    juce::XmlElement recordMode(pluginparams::kTreeType);
    recordMode.setAttribute("captureMode", 0);
    juce::AudioProcessor::copyXmlToBinary(recordMode, data);
    plugin->setStateInformation(data.getData(), static_cast<int>(data.getSize()));
    EXPECT_EQ(plugin->captureState().captureMode.load(), CaptureMode::record);
}

// Parameter values that are no numbers become the parameters' defaults; values beyond the range
// its nearest end. Nothing of a state that is too large or too deep reaches JUCE's parser.
TEST_F(CapturePlugin, NonFiniteParameterValuesFromAStateBecomeTheirDefaults) {
    auto plugin = makePlugin();
    // "1e39" is an ordinary number as text but lies beyond the largest float, about 3.4e38, so it
    // is treated like infinity and gives the default.
    for (const char* value : {"nan", "-nan", "NaN", "inf", "-inf", "1e39"}) {
        // Gain and DC filter are moved off their defaults in each round, so the return to 0 dB and
        // on is a visible change.
        parameter(*plugin, pluginparams::kGain).setValueNotifyingHost(0.25f);
        parameter(*plugin, pluginparams::kDcFilter).setValueNotifyingHost(0.0f);
        juce::XmlElement state(pluginparams::kTreeType);
        for (const char* id : {pluginparams::kGain, pluginparams::kMono, pluginparams::kDcFilter}) {
            auto* param = state.createNewChildElement("PARAM");
            param->setAttribute("id", id);
            param->setAttribute("value", value);
        }
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary(state, data);
        plugin->setStateInformation(data.getData(), static_cast<int>(data.getSize()));
        EXPECT_EQ(plugin->parameters().getRawParameterValue(pluginparams::kGain)->load(), 0.0f) << value;
        EXPECT_EQ(plugin->parameters().getRawParameterValue(pluginparams::kMono)->load(), 0.0f) << value;
        EXPECT_EQ(plugin->parameters().getRawParameterValue(pluginparams::kDcFilter)->load(), 1.0f) << value;
    }

    // 1e30 still fits a float, so it is a value out of range and not an infinite one: it is held
    // to the top, 12 dB, instead of falling back to 0 dB.
    juce::XmlElement huge(pluginparams::kTreeType);
    auto* gain = huge.createNewChildElement("PARAM");
    gain->setAttribute("id", pluginparams::kGain);
    gain->setAttribute("value", "1e30");
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary(huge, data);
    plugin->setStateInformation(data.getData(), static_cast<int>(data.getSize()));
    EXPECT_EQ(plugin->parameters().getRawParameterValue(pluginparams::kGain)->load(), 12.0f) << "the top of the range";
}

TEST_F(CapturePlugin, StatesTooLargeOrTooDeepChangeNothing) {
    writeSupportFile(PluginPreferences::kCaptureModeFile, "route");
    auto plugin = makePlugin();
    // Mono on and Live to track are the opposite of what each state below asks for, so even a
    // partly applied state would show.
    parameter(*plugin, pluginparams::kMono).setValueNotifyingHost(1.0f);
    const auto binary = quavermint::test::binaryXmlState;
    const auto nest = [](int levels) { return quavermint::test::nestedElements(levels); };
    const std::string monoOff = R"(<PARAM id="mono" value="0"/>)";
    const std::string modeRecord = R"(<PARAMETERS captureMode="0">)";
    struct Refused {
        const char* why;
        std::string bytes;
    };
    // The root counts as a level: nest(32) inside it makes 33, one more than is read. In the large
    // state the note alone has 1 << 20 = 1,048,576 characters, before any tags are added.
    for (const Refused& state :
         {Refused{"100,000 nested elements", binary(modeRecord + monoOff + nest(100000) + "</PARAMETERS>")},
          Refused{"33 levels", binary(modeRecord + monoOff + nest(32) + "</PARAMETERS>")},
          Refused{"more than a megabyte",
                  binary(R"(<PARAMETERS captureMode="0" note=")" + std::string(1 << 20, 'x') + "\">" + monoOff +
                         "</PARAMETERS>")},
          Refused{"a DOCTYPE", binary("<!DOCTYPE PARAMETERS>" + modeRecord + monoOff + "</PARAMETERS>")},
          Refused{"an instruction and text inside an element (JUCE's parser would loop for ever)",
                  binary(modeRecord + monoOff + "<?p?>x</PARAMETERS>")}}) {
        plugin->setStateInformation(state.bytes.data(), static_cast<int>(state.bytes.size()));
        EXPECT_EQ(parameter(*plugin, pluginparams::kMono).getValue(), 1.0f) << state.why;
        EXPECT_EQ(plugin->captureState().captureMode.load(), CaptureMode::liveToTrack) << state.why;
    }

    // The root and 31 nested elements make exactly 32 levels. The same mono and mode entries now
    // take effect, which shows that the states above were refused for their form and not for what
    // they set.
    const std::string levels32 = modeRecord + monoOff + nest(31);
    const std::string accepted = binary(levels32 + "</PARAMETERS>");
    plugin->setStateInformation(accepted.data(), static_cast<int>(accepted.size()));
    EXPECT_EQ(parameter(*plugin, pluginparams::kMono).getValue(), 0.0f) << "32 levels are read";
    EXPECT_EQ(plugin->captureState().captureMode.load(), CaptureMode::record);
}

// --- Prepared instances and their links ---

TEST_F(CapturePlugin, OnlyTheFirstPreparedInstancePostsStartAndTheLastReleasedPostsStop) {
    // The count is process-wide, so an instance left over from an earlier test would keep the
    // first one here from being first.
    ASSERT_EQ(QuavermintCapturePlugin::preparedInstances(), 0);
    auto first = makePlugin();
    auto second = makePlugin(PluginBuild::effect);

    // This takes the count from 0 to 1 and so posts the start. The second finds it at 1 and only
    // starts its own link, without a request.
    first->prepareToPlay(44100.0, 256);
    second->prepareToPlay(44100.0, 256);
    EXPECT_EQ(QuavermintCapturePlugin::preparedInstances(), 2);
    EXPECT_EQ(requests, (RequestLog{"link1 started", "link1 start 44100 2 256", "link2 started"}));
    EXPECT_TRUE(first->captureState().hostFormatSet.load());
    EXPECT_EQ(second->captureState().hostRate.load(), 44100u);

    requests.clear();
    // The count goes from 2 to 1, so no stop is posted although this instance posted the start:
    // who stops the capture depends on the count, not on who began it. Its own flags are cleared
    // all the same.
    first->releaseResources();
    EXPECT_EQ(requests, (RequestLog{"link1 stopped"})) << "the second instance is still counted";
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(first->captureState().hostFormatSet.load());
    EXPECT_FALSE(first->captureState().prepared.load());

    requests.clear();
    second->releaseResources();
    EXPECT_EQ(requests, (RequestLog{"link2 stop", "link2 stopped"}));
    // Only the last release pauses, once and for 50 ms; the first one left the list empty.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50)}));
    EXPECT_EQ(QuavermintCapturePlugin::preparedInstances(), 0);
}

TEST_F(CapturePlugin, PreparedTwiceWithoutReleasePostsStartAgainAndCountsOnce) {
    auto plugin = makePlugin();
    plugin->prepareToPlay(48000.0, 512);
    // Preparing again keeps the link, so there is no second "started", but asks it for a refresh
    // and posts the new format. The count stays at 1; were it raised again, the single release
    // below would leave it at 1 and no later instance would be first.
    plugin->prepareToPlay(96000.0, 1024);
    EXPECT_EQ(requests, (RequestLog{"link1 started", "link1 start 48000 2 512", "link1 refresh",
                                    "link1 start 96000 2 1024"}));
    EXPECT_EQ(QuavermintCapturePlugin::preparedInstances(), 1);
    plugin->releaseResources();
    EXPECT_EQ(QuavermintCapturePlugin::preparedInstances(), 0);
}

TEST_F(CapturePlugin, DestroyedWhilePreparedWarnsAndReleases) {
    LogLineCapture log;
    auto plugin = makePlugin();
    plugin->prepareToPlay(48000.0, 512);
    // Leaves only what the destructor asks for in the log.
    requests.clear();
    plugin.reset();
    EXPECT_EQ(log.count("QuavermintCapture: destructor cleaning up (releaseResources not called)",
                        spdlog::level::warn),
              1);
    // The destructor goes through releaseResources itself, so the stop, the end of the link and
    // the lowered count are the same as in an ordinary release.
    EXPECT_EQ(log.count("QuavermintCapture: releaseResources"), 1);
    EXPECT_EQ(requests, (RequestLog{"link1 stop", "link1 stopped"}));
    EXPECT_EQ(QuavermintCapturePlugin::preparedInstances(), 0);

    log.clear();
    makePlugin().reset();
    EXPECT_EQ(log.count("destructor cleaning up"), 0) << "an instance never prepared has nothing to release";
}

TEST_F(CapturePlugin, EditorStartsTheLinkEarlyWithoutARequest) {
    LogLineCapture log;
    auto plugin = makePlugin();
    EXPECT_EQ(plugin->serviceLink(), nullptr);
    // Called twice to show that the second call finds the link and does nothing: one "started" and
    // one log line. No start is posted, as the host's format isn't known yet.
    plugin->ensureIpcThread();
    plugin->ensureIpcThread();
    EXPECT_EQ(requests, (RequestLog{"link1 started"}));
    EXPECT_EQ(log.count("QuavermintCapture: starting IPC before the host has prepared the plug-in"), 1);

    // Takes over the link the editor started: a refresh and then the request, with no second link.
    plugin->prepareToPlay(48000.0, 128);
    EXPECT_EQ(requests, (RequestLog{"link1 started", "link1 refresh", "link1 start 48000 2 128"}));
    plugin->releaseResources();
    // The release drops the link even though the editor, not the host, had started it.
    EXPECT_EQ(plugin->serviceLink(), nullptr);
}

TEST_F(CapturePlugin, RunsAndStopsItsRealServiceLink) {
    // A service of this test's own that never answers: the link must not reach the user's.
    quavermint::test::ScopedEnv socket("QUAVERMINT_CTL_SOCKET", (home.path() / "no-service").c_str());
    // These are set before the plug-in and declared ahead of it, so they are in force when the
    // link is made and outlive it.
    quavermint::test::ScopedEnv ring("QUAVERMINT_RING_NAME", "/qm-plugin-test-no-ring");
    quavermint::test::ScopedEnv runFolder("QUAVERMINT_RUN_DIR", (home.path() / "run").c_str());
    quavermint::test::ScopedEnv noXpc("QUAVERMINT_XPC_FALLBACK", "0");
    // Only the folder and the process setup are replaced; the link and the pause stay as the
    // standard environment has them, unlike in the other tests.
    auto env = QuavermintCapturePlugin::Environment::standard();
    env.appSupportFolder = supportFolder();
    env.setUpProcess = false;
    QuavermintCapturePlugin plugin(PluginBuild::instrument, env);
    plugin.prepareToPlay(48000.0, 512);
    ASSERT_NE(plugin.serviceLink(), nullptr);
    plugin.releaseResources();
    // By the time releaseResources returns the link is gone, even though no service ever answered
    // it.
    EXPECT_EQ(plugin.serviceLink(), nullptr);
    EXPECT_FALSE(plugin.captureState().capturing.load());
}

// --- The live reader's early exits ---

class NothingToPlay : public CapturePlugin, public testing::WithParamInterface<PluginBuild> {};

TEST_P(NothingToPlay, LeavesSilenceFromTheInstrumentAndTheInputOfTheEffect) {
    const PluginBuild build = GetParam();
    auto plugin = makePlugin(build);
    plugin->prepareToPlay(48000.0, 64);
    PluginCaptureState& state = plugin->captureState();
    // A level left from earlier playing, so that its fall to 0 on an exit can be seen.
    state.levels[0] = 0.5f;

    struct Exit {
        const char* why;
        CaptureMode mode;
        bool owner;
        std::atomic<std::uint32_t>* counter;
    };
    // Each row fails on one condition alone: the last is in Live to track and owns the lease, so
    // only the ring, which no one has handed over, is lacking. Record mode has no counter, hence
    // the nullptr.
    for (const Exit& exit : {Exit{"Record mode", CaptureMode::record, true, nullptr},
                             Exit{"another instance holds the lease", CaptureMode::liveToTrack, false, &state.notOwnerCount},
                             Exit{"no ring mapped", CaptureMode::liveToTrack, true, &state.ringMissingCount}}) {
        state.captureMode = exit.mode;
        state.leaseOwner = exit.owner;
        // Set again for every row, so that the check after a lost lease sees it cleared by this
        // very block.
        state.activeUse = true;
        const std::uint32_t countedBefore = exit.counter != nullptr ? exit.counter->load() : 0;
        const std::uint32_t blocksBefore = state.blockCount.load();

        // Shorter than the 64 frames prepared, as a host may send; the frame count at the end must
        // follow the real size.
        juce::AudioBuffer<float> buffer(2, 48);
        for (int i = 0; i < 48; ++i) {
            buffer.setSample(0, i, 0.25f);
            // The opposite sign of the left channel, so swapped or mixed channels would show in
            // the effect's output.
            buffer.setSample(1, i, -0.25f);
        }
        juce::MidiBuffer midi;
        plugin->processBlock(buffer, midi);

        // The instrument must overwrite what the buffer held with silence, while the effect leaves
        // its input as it came. For the instrument the right channel is compared with -0.0f, which
        // equals 0.0f.
        const float expected = build == PluginBuild::instrument ? 0.0f : 0.25f;
        EXPECT_EQ(buffer.getSample(0, 47), expected) << exit.why;
        EXPECT_EQ(buffer.getSample(1, 0), -expected) << exit.why;
        EXPECT_EQ(state.blockCount.load(), blocksBefore + 1) << exit.why;
        if (exit.counter != nullptr) {
            EXPECT_EQ(exit.counter->load(), countedBefore + 1) << exit.why;
            EXPECT_EQ(state.levels[0].load(), 0.0f) << exit.why;
        }
        // An instance that doesn't hold the lease also gives up its active use.
        if (!exit.owner) {
            EXPECT_FALSE(state.activeUse.load()) << exit.why;
        }
    }
    // Blocks that end in an early exit are still counted as requested: three of 48 frames make
    // 144, not the 192 that the prepared size would give.
    EXPECT_EQ(state.requestedFrames.load(), 3u * 48u);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Builds, NothingToPlay, testing::Values(PluginBuild::instrument, PluginBuild::effect),
                         [](const testing::TestParamInfo<PluginBuild>& build) {
                             // Names the cases by build instead of by index; googletest accepts
                             // only letters, digits and underscores here, and each name once.
                             return build.param == PluginBuild::instrument ? "instrument" : "effect";
                         });

} // namespace
