/*
 * Ties one plug-in instance's parts to the host's calls. Preparing sets up the live reader, gets a
 * service link running, publishes the host's format in the shared state, then starts the recorder,
 * the preview and the record thread; releasing stops the record thread first and the link last. In
 * between, each audio block goes to the live reader, and in Record mode the take preview is
 * rendered into it. A process-wide count of prepared instances decides who asks the link to start
 * and stop the capture. Saved states carry the parameters plus the output switch and capture mode.
 */
#include "app/vst/QuavermintCapturePlugin.h"

#include "app/vst/PluginIPC.h"
#include "app/vst/PluginParameters.h"
#include "app/vst/SavedState.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"
#include "core/util/AppSupportPaths.h"

#include <thread>

std::atomic<int> QuavermintCapturePlugin::preparedInstanceCount{0};

namespace {

constexpr const char* kOutputEnabledProperty = "outputEnabled";
constexpr const char* kCaptureModeProperty = "captureMode";

// Runs from the constructor's initializer list, where the guard is declared ahead of the recorder,
// the player and the record thread, so logging and reporting are started before those are built.
// With false, neither is touched.
bool setUpProcessFirst(bool setUp) {
    if (!setUp) {
        return false;
    }
    pluginsetup::startLoggingOnce();
    return pluginsetup::startReporting();
}

quavermint::RecorderEngine::Environment recorderEnvironment(const std::filesystem::path& appSupport) {
    quavermint::RecorderEngine::Environment recorder = quavermint::RecorderEngine::Environment::standard();
    recorder.appSupport = appSupport;
    return recorder;
}

// A saved mode: 0 is Record; anything else, a state without the mode (of an older version)
// included, is Live to track.
CaptureMode savedCaptureMode(const juce::var& value) {
    // The void check comes first because a missing property converts to 0, which would otherwise
    // read as Record.
    return !value.isVoid() && static_cast<int>(value) == static_cast<int>(CaptureMode::record) ? CaptureMode::record
                                                                                                : CaptureMode::liveToTrack;
}

} // namespace

QuavermintCapturePlugin::Environment QuavermintCapturePlugin::Environment::standard() {
    Environment environment;
    environment.appSupportFolder = quavermint::appSupportDir();
    environment.makeLink = [](PluginCaptureState& state) -> std::unique_ptr<IServiceLink> {
        return std::make_unique<PluginIPC>(state);
    };
    environment.pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    environment.milliseconds = &juce::Time::getMillisecondCounter;
    return environment;
}

QuavermintCapturePlugin::QuavermintCapturePlugin(PluginBuild build, Environment env)
    : juce::AudioProcessor(busesFor(build)),
      pluginBuild(build),
      environment(std::move(env)),
      prefs(environment.appSupportFolder),
      parameterTree(*this, nullptr, pluginparams::kTreeType, pluginparams::createParameterLayout()),
      reportingGuard(setUpProcessFirst(environment.setUpProcess)),
      recorder(recorderEnvironment(environment.appSupportFolder)),
      takePlayer(environment.preview),
      recordThread(state, recorder, environment.slotStamps),
      liveReader(build, environment.milliseconds) {
    // Looked up by name once here, so the audio thread later reads the atomics with no search.
    gainValue = parameterTree.getRawParameterValue(pluginparams::kGain);
    monoValue = parameterTree.getRawParameterValue(pluginparams::kMono);
    dcFilterValue = parameterTree.getRawParameterValue(pluginparams::kDcFilter);
    readerParameters = {gainValue, monoValue, dcFilterValue};
    recordThread.setParameters(gainValue, monoValue);
    readPreferencesAtStart();
}

QuavermintCapturePlugin::~QuavermintCapturePlugin() {
    if (countedAsPrepared) {
        QM_LOG_WARN("QuavermintCapture: destructor cleaning up (releaseResources not called)");
        releaseResources();
    }
    // Needed even when the instance was never prepared, since the editor may have started a link
    // by itself; with no link left it does nothing.
    stopIpcThread();
    if (environment.setUpProcess) {
        quavermint::sentry::endSession();
    }
}

QuavermintCapturePlugin::BusesProperties QuavermintCapturePlugin::busesFor(PluginBuild build) {
    const auto stereo = juce::AudioChannelSet::stereo();
    if (build == PluginBuild::effect) {
        return BusesProperties().withInput("Input", stereo, true).withOutput("Output", stereo, true);
    }
    return BusesProperties().withOutput("Output", stereo, true);
}

void QuavermintCapturePlugin::readPreferencesAtStart() {
    state.outputEnabled.store(prefs.isOn(PluginSwitch::autoOutput), std::memory_order_relaxed);
    if (const auto mode = prefs.readCaptureMode()) {
        state.captureMode.store(*mode, std::memory_order_relaxed);
        return;
    }
    // No mode chosen yet. Nothing is written here: a workstation's scan constructs the plug-in as
    // well, and the user's first insert must still find no mode file (the editor writes it when the
    // user chooses).
    state.captureMode.store(CaptureMode::record, std::memory_order_relaxed);
    firstRun.store(true, std::memory_order_relaxed);
}

const juce::String QuavermintCapturePlugin::getName() const {
    return kName;
}

void QuavermintCapturePlugin::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) {
    QM_LOG_INFO("QuavermintCapture: prepareToPlay sr={} block={}", sampleRate, maximumExpectedSamplesPerBlock);
    const int outputChannels = getTotalNumOutputChannels();
    // Sized for the wider of the two sides: a build without an input still gets its output
    // channels.
    liveReader.prepare(sampleRate, maximumExpectedSamplesPerBlock,
                       std::max(getTotalNumInputChannels(), outputChannels));
    state.prepared.store(true, std::memory_order_relaxed);

    {
        std::unique_lock lock(ipcMutex);
        if (ipcThread) {
            IServiceLink* link = ipcThread.get();
            // Unlocked before the request, so the link is not called with ipcMutex held; startLink
            // below needs the lock and keeps it.
            lock.unlock();
            link->requestChainRefresh();
        } else {
            startLink();
        }
    }

    const auto rate = static_cast<std::uint32_t>(sampleRate);
    const auto channels = static_cast<std::uint32_t>(std::max(outputChannels, 0));
    const auto blockSize = static_cast<std::uint32_t>(std::max(maximumExpectedSamplesPerBlock, 0));
    state.hostRate.store(rate, std::memory_order_relaxed);
    state.hostChannels.store(channels, std::memory_order_relaxed);
    state.hostBlockSize.store(blockSize, std::memory_order_relaxed);
    // Release order: a thread that reads this flag with acquire and finds it true also sees the
    // rate, channels and block size stored above.
    state.hostFormatSet.store(true, std::memory_order_release);

    // The first prepared instance of the process asks for the capture; a second one leaves it to
    // the first. An instance prepared again without a release asks again and is counted once.
    bool postStart = true;
    if (!countedAsPrepared) {
        countedAsPrepared = true;
        // fetch_add returns the count before the call: the first instance gets 0 and asks, a
        // second gets 1 and does not.
        postStart = preparedInstanceCount.fetch_add(1) == 0;
    }
    if (postStart) {
        if (IServiceLink* link = serviceLink()) {
            link->requestStartCapture(rate, channels, blockSize);
        }
    }

    recorder.resume();
    takePlayer.prepare(maximumExpectedSamplesPerBlock, sampleRate);
    recordThread.start();
}

// Undoes prepareToPlay. The record thread is stopped before the recorder it feeds is suspended. A
// second call in a row does not lower the instance count again, because countedAsPrepared is
// already false.
void QuavermintCapturePlugin::releaseResources() {
    QM_LOG_INFO("QuavermintCapture: releaseResources");
    recordThread.stop();
    recorder.suspend(); // a running take stays open for its grace period
    state.hostFormatSet.store(false, std::memory_order_relaxed);
    state.prepared.store(false, std::memory_order_relaxed);

    if (countedAsPrepared) {
        countedAsPrepared = false;
        // Returns the count before the subtraction, so 1 marks the last prepared instance: with
        // two, the first release gets 2 and leaves the capture running.
        if (preparedInstanceCount.fetch_sub(1) == 1) {
            if (IServiceLink* link = serviceLink()) {
                link->requestStopCapture();
                environment.pause(kStopGrace);
            }
        }
    }
    stopIpcThread();
}

void QuavermintCapturePlugin::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    juce::ScopedNoDenormals noDenormals;
    if (liveReader.process(buffer, state, readerParameters) == LiveRingReader::Outcome::recordMode) {
        takePlayer.renderInto(buffer);
    }
}

juce::AudioProcessorEditor* QuavermintCapturePlugin::createEditor() {
    if (environment.makeEditor) {
        return environment.makeEditor(*this);
    }
    return new juce::GenericAudioProcessorEditor(*this);
}

void QuavermintCapturePlugin::getStateInformation(juce::MemoryBlock& destination) {
    juce::ValueTree tree = parameterTree.copyState();
    // Set on the copy, so saving leaves the live tree alone, and replaces any value an earlier
    // restored state brought in.
    tree.setProperty(kOutputEnabledProperty, state.outputEnabled.load(std::memory_order_relaxed), nullptr);
    tree.setProperty(kCaptureModeProperty, static_cast<int>(state.captureMode.load(std::memory_order_relaxed)),
                     nullptr);
    if (const auto xml = tree.createXml()) {
        copyXmlToBinary(*xml, destination);
    }
}

void QuavermintCapturePlugin::setStateInformation(const void* data, int sizeInBytes) {
    const auto xml = savedstate::readXml(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(parameterTree.state.getType())) {
        // Another plug-in's data, none, or a state too large, too deep or damaged: nothing changes.
        QM_LOG_WARN("QuavermintCapture: ignored a saved state of {} bytes that is not one of ours", sizeInBytes);
        return;
    }
    firstRun.store(false, std::memory_order_relaxed);
    juce::ValueTree tree = juce::ValueTree::fromXml(*xml);
    // Must come before replaceState, which hands the tree's values to the parameters.
    savedstate::replaceNonFiniteValues(tree, parameterTree);
    parameterTree.replaceState(tree);
    // A state without this property turns the output off, whatever the preference read at
    // construction said.
    state.outputEnabled.store(static_cast<bool>(tree.getProperty(kOutputEnabledProperty, false)),
                              std::memory_order_relaxed);
    state.captureMode.store(savedCaptureMode(tree.getProperty(kCaptureModeProperty)), std::memory_order_relaxed);
}

// Check and start share one lock, so two callers cannot each create a link. A later prepareToPlay
// finds this link and asks it for a chain refresh instead of starting another.
void QuavermintCapturePlugin::ensureIpcThread() {
    std::lock_guard lock(ipcMutex);
    if (!ipcThread) {
        QM_LOG_INFO("QuavermintCapture: starting IPC before the host has prepared the plug-in");
        startLink();
    }
}

void QuavermintCapturePlugin::stopIpcThread() {
    std::lock_guard lock(ipcMutex);
    if (ipcThread) {
        // Stopped and deleted under one lock, so serviceLink cannot hand out the pointer in
        // between.
        ipcThread->stop(kLinkStopTimeoutMs);
        ipcThread.reset();
    }
}

IServiceLink* QuavermintCapturePlugin::serviceLink() {
    std::lock_guard lock(ipcMutex);
    return ipcThread.get();
}

// Caller holds ipcMutex.
void QuavermintCapturePlugin::startLink() {
    // Without a factory, or when it returns null, the instance runs with no link; the callers that
    // post capture requests check for null first.
    if (!environment.makeLink) {
        return;
    }
    ipcThread = environment.makeLink(state);
    if (ipcThread) {
        ipcThread->start();
    }
}
