#pragma once

// The capture plug-in's audio processor, one class for both deliverables (PluginBuild). It owns
// what one plug-in instance needs: its parameters, the PluginCaptureState its threads and its
// editor share, the service link thread and the live reader. It adapts: the logic lives in the
// classes it owns.
//
// The host calls construction, prepareToPlay, releaseResources and the state calls on its own
// threads, processBlock on its audio thread; the editor runs on the message thread.
#include "app/vst/CaptureRecordThread.h"
#include "app/vst/IServiceLink.h"
#include "app/vst/LiveRingReader.h"
#include "app/vst/PluginBuild.h"
#include "app/vst/PluginCaptureState.h"
#include "app/vst/PluginPreferences.h"
#include "app/vst/PluginProcessSetup.h"
#include "app/vst/TakePlayer.h"
#include "app/vst/recorder/RecorderEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

class QuavermintCapturePlugin final : public juce::AudioProcessor {
public:
    // What the processor takes from its surroundings. standard() is the plug-in's own; tests
    // point the folder elsewhere and count the link's requests.
    struct Environment {
        std::filesystem::path appSupportFolder; // the preference files
        // Creates the service link on the instance's state (not started).
        std::function<std::unique_ptr<IServiceLink>(PluginCaptureState&)> makeLink;
        // Logging, crash reporting and telemetry of the host's process.
        bool setUpProcess = true;
        // Waits while the link sends the last StopCapture before it is stopped.
        std::function<void(std::chrono::milliseconds)> pause;
        // The live reader's millisecond counter (its heartbeat watch); called on the audio thread.
        LiveRingReader::MillisecondCounter milliseconds = &juce::Time::getMillisecondCounter;
        // The record thread's slot heartbeats (seconds mod 65536); empty: the wall clock.
        CaptureRecordThread::StampClock slotStamps;
        // The take preview's own output device and clock.
        TakePlayer::Environment preview = TakePlayer::Environment::standard();
        // Builds the instance's editor window (the editor library lives above the processor's);
        // empty: JUCE's generic parameter editor.
        std::function<juce::AudioProcessorEditor*(QuavermintCapturePlugin&)> makeEditor;

        static Environment standard();
    };

    // The name both builds report to the host.
    static constexpr const char* kName = "Quavermint Capture";
    // The time the last released instance gives its link to send StopCapture.
    static constexpr std::chrono::milliseconds kStopGrace{50};
    static constexpr int kLinkStopTimeoutMs = 2000;

    explicit QuavermintCapturePlugin(PluginBuild build, Environment environment = Environment::standard());
    ~QuavermintCapturePlugin() override;

    // juce::AudioProcessor, in the order of its table.
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // The editor: starts the link before the host prepares the processor (its "Start Daemon").
    void ensureIpcThread();
    // Stops and deletes the link; its exit path sends a pending StopCapture and frees the lease.
    void stopIpcThread();

    // What the editor reaches through the processor.
    PluginBuild build() const { return pluginBuild; }
    bool isFirstRun() const { return firstRun.load(std::memory_order_relaxed); }
    // The user picked a mode in the first-run chooser.
    void clearFirstRun() { firstRun.store(false, std::memory_order_relaxed); }
    PluginCaptureState& captureState() { return state; }
    juce::AudioProcessorValueTreeState& parameters() { return parameterTree; }
    quavermint::RecorderEngine& takeRecorder() { return recorder; }
    TakePlayer& takePreview() { return takePlayer; }
    const PluginPreferences& preferences() const { return prefs; }
    // The link, or null while none runs. Message thread; the pointer is valid until stopIpcThread.
    IServiceLink* serviceLink();

    // Instances of this plug-in in the process that are prepared and counted.
    static int preparedInstances() { return preparedInstanceCount.load(); }

private:
    static BusesProperties busesFor(PluginBuild build);
    void readPreferencesAtStart();
    void startLink();

    static std::atomic<int> preparedInstanceCount;

    const PluginBuild pluginBuild;
    const Environment environment;
    PluginPreferences prefs;

    std::atomic<bool> firstRun{false}; // no mode file at construction; cleared by a restored state
    juce::AudioProcessorValueTreeState parameterTree;
    pluginsetup::ReportingGuard reportingGuard;
    PluginCaptureState state;
    std::unique_ptr<IServiceLink> ipcThread; // guarded by ipcMutex
    std::mutex ipcMutex;                     // guards creating, stopping and deleting ipcThread
    quavermint::RecorderEngine recorder;
    TakePlayer takePlayer;
    CaptureRecordThread recordThread; // reads the ring for the recorder; stopped before it goes

    // Raw parameter values, read by the audio thread.
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* monoValue = nullptr;
    std::atomic<float>* dcFilterValue = nullptr;

    LiveRingReader::Parameters readerParameters;
    LiveRingReader liveReader; // the audio thread's
    bool countedAsPrepared = false; // host's preparing thread only
};
