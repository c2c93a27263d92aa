#pragma once

// The service's one capture. Decides whether a StartCapture request starts a new capture, joins the
// running one or is refused; builds the pipeline for the requested source in front of a
// SharedMemorySink that writes the shared ring; counts the clients that hold the capture
// ("consumers") and stops it when the last one leaves; notices from the main loop when a capture
// ended by itself; answers status queries; and carries the capture-permission evidence.
//
// One engine per service, created at start-up on the ring and destroyed at shutdown (after
// shutdown()). Every operation runs on the service's main thread; the sink's audio thread writes
// only the counters and meters, and the permission probe thread only records observations.
#include "service/ICaptureService.h"
#include "service/engine/CaptureRate.h"
#include "service/engine/PermissionEvidence.h"
#include "service/engine/ProcessState.h"
#include "core/ring/SharedAudioBuffer.h"
#include "core/dsp/EchoCancellerTransform.h"
#include "core/dsp/TimeAlignedMixerTransform.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/UniqueFd.h"
#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/MediaPipeline.h"
#include "platform/capture/SystemAudioServices.h"
#include "platform/os/ProcessExitWatch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quavermint {

// One StartCapture request as the handler hands it to the engine.
struct CaptureRequest {
    int clientId = 0;
    std::uint32_t sampleRate = 0; // 0: the default output's rate
    std::uint32_t channels = 0;   // 0: stereo
    std::uint32_t bufferFrames = 0; // not used
    std::uint32_t bitsPerSample = 32;
    SampleFormat sampleFormat = SampleFormat::Float;
    std::vector<std::uint32_t> excludePids; // the client's own host process chain
    std::string hostName;
    bool chosen = false;
    std::vector<std::uint32_t> chosenPids; // root pids, in the client's order
    std::vector<float> gains;              // one per chosen pid
    bool input = false;                    // the input device alone
    std::string inputUid;                  // empty: the default input
    bool mix = false;                      // the input device mixed into the system or app audio
};

class CaptureEngine final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // What the engine works with. Defaults are the process's own; tests replace any of them.
    struct Environment {
        // The sound server and what the sources work with. Called for every new capture; throws
        // hal::SoundServerUnavailable while there is no sound server (the capture fails with it).
        std::function<SystemAudioServices()> audioServices = [] { return SystemAudioServices::processDefaults(); };
        // 0 when unknown; by default the nominal rate of the default output of audioServices().
        DefaultOutputRateQuery defaultOutputRate;
        // kill(pid, 0) by default.
        ProcessStateQuery processState = [](std::uint32_t pid) { return quavermint::processState(pid); };
        // A pidfd per chosen application: the main loop wakes as soon as one ends, and an id the
        // kernel gives to a new process is not taken for the old one. -1 leaves the pid to
        // processState alone. os::openProcessHandle by default.
        os::ProcessExitWatch::OpenHandle openProcessHandle = os::openProcessHandle;
        // Plays the probe tone and measures the system mix; by default the capture authoriser on
        // the sound server of audioServices(). Lives as long as the engine.
        std::shared_ptr<PermissionProbeTools> probeTools;
        // Holds the "permission-was-granted" marker.
        std::filesystem::path appSupportDir;
        // Times the probe tone. steady_clock by default.
        Clock clock;
        // The name readers map the ring by, as the StartCapture reply carries it.
        std::string ringName = "/com.quavermint.audio";
    };

    CaptureEngine(SharedAudioBuffer* ring, Environment environment);
    // Joins a probe thread and releases the filters; does not stop a pipeline (shutdown() first).
    ~CaptureEngine();
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // A new capture, a join, or a refusal (status 8, 1 or 2 with the user's text). Never throws.
    ipc::StartCaptureReplyPayload startCapture(const CaptureRequest& request);
    // 5 (not_capturing) when idle, else 0; the capture stops when its last consumer leaves.
    std::uint32_t stopCapture(int clientId);
    void onClientDisconnected(int clientId);
    // Unconditionally stops the capture (if any) and stores the final write position; waits for
    // a permission probe that was running to end.
    void shutdown();

    // Main loop, every pass: a capture that ended by itself (pipeline error, every chosen app gone).
    StopNotice tick();
    // Readable when a pipeline reported an error since takeWakeEvents() last emptied it, or a
    // chosen application ended since tick() last looked.
    int wakeDescriptor() const { return wakeSet ? wakeSet.get() : errorWake.get(); }
    void takeWakeEvents();
    // Before each status reply: permission evidence of the running capture.
    void tickPermissionProbe();
    ipc::StatusReplyPayload statusSnapshot();

    // Settings of the service's clients; they apply from the next new capture on (feedback
    // protection also decides the host-chain refusal of a joining request).
    void setFeedbackProtection(bool on) { feedbackProtection = on; }
    void setLevelCompensation(bool on) { levelCompensation = on; }
    void setInputOffsetMs(double ms) { inputOffsetMs = ms; }
    // Apply at once to a running combined capture.
    void setEchoCancellationEnabled(bool on);
    void setInputGain(float gain);

    bool isCapturing() const { return capturing; }
    bool isConsumer(int clientId) const { return consumers.count(clientId) != 0; }
    std::size_t consumerCount() const { return consumers.size(); }
    bool feedbackProtectionOn() const { return feedbackProtection; }
    bool levelCompensationOn() const { return levelCompensation; }
    float inputGainValue() const { return inputGain.load(); }
    bool echoCancellationWanted() const { return echoCancellation.load(); }
    PermissionEvidence& permission() { return *evidence; }
    const std::string& lastErrorText() const { return lastError; }

private:
    // The running capture's identity, for the join-or-refuse decision.
    std::string refusalFor(const CaptureRequest& request, bool chosenEffective) const;
    ipc::StartCaptureReplyPayload validateChosenApps(const CaptureRequest& request) const;
    ipc::StartCaptureReplyPayload join(const CaptureRequest& request, std::uint32_t rate, std::uint32_t channels);
    // Status 0 with the running capture's output format and the ring's name.
    ipc::StartCaptureReplyPayload runningCaptureReply() const;
    ipc::StartCaptureReplyPayload startNew(const CaptureRequest& request, std::uint32_t rate, std::uint32_t channels,
                                           bool chosenEffective);
    void abandon(const std::shared_ptr<MediaPipeline>& built);
    void doStop();
    // Opens a pidfd per chosen application of the capture just started.
    void watchChosenApps();
    void logDelivery() const;
    PermissionEvidence::CaptureView captureView() const;
    static std::string describe(bool input, bool chosen);

    SharedAudioBuffer* ring;
    Environment environment;
    ipc::UniqueFd errorWake; // eventfd the running pipeline counts its errors on
    os::ProcessExitWatch exitWatch; // the chosen applications of the running capture
    ipc::UniqueFd wakeSet;          // epoll set of errorWake and exitWatch

    // Main thread.
    std::shared_ptr<MediaPipeline> pipeline;
    bool capturing = false;
    std::set<int> consumers;
    std::uint32_t sourceRate = 0;
    std::uint32_t sourceChannels = 0;
    std::uint32_t outputRate = 0;
    std::uint32_t outputChannels = 0;
    bool resampling = false;
    std::string lastError;
    std::uint32_t excludedPidCount = 0;
    std::string excludedHost;
    bool chosenApps = false;
    std::vector<std::uint32_t> chosenPids;
    bool inputMode = false;
    bool mixInput = false;
    std::string inputUid;
    std::set<std::uint32_t> exitedPids;
    std::set<std::uint32_t> endedPids; // chosen pids whose pidfd reported their end
    bool feedbackProtection = true;
    bool levelCompensation = true;
    double inputOffsetMs = 0.0;

    // Written by the main loop (selection watch) and read when a combined capture is built.
    std::atomic<bool> echoCancellation{false};
    std::atomic<float> inputGain{1.0f};

    std::mutex mutex; // guards echoCanceller and mixer; never held while a builder runs
    std::shared_ptr<EchoCancellerTransform> echoCanceller;
    std::shared_ptr<TimeAlignedMixerTransform> mixer;

    // Written by the capture's sink on the audio thread, read here (relaxed: counts and meters).
    std::atomic<std::uint32_t> buffersDelivered{0};
    std::atomic<std::uint32_t> signalBuffers{0};
    std::atomic<float> peakLeft{0.0f};
    std::atomic<float> peakRight{0.0f};

    std::unique_ptr<PermissionEvidence> evidence; // after the counters it reads
};

} // namespace quavermint
