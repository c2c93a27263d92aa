#pragma once

// Records the menu-bar application's takes: a worker thread ("Recording Engine") maps the shared
// audio ring, claims a reader slot of its own, learns the capture's rate from the StartCapture
// acknowledgement, converts channels and rate to what the take asks for and writes a WAV file. On
// Stop it drains its slot up to where the capture ended (TakeDrain.h), publishes the take's result
// into AppState and reports the take's funnel events, with a playback census that explains silent
// takes. When the service dies and a new one replaces its ring (RingLossWatch.h), the take ends by
// itself with everything recorded up to the death, and the user is told. The take's file is kept
// playable all along (its header is patched about once a second); when the file cannot take more
// (a full disk) the take ends at once, keeping what reached the file, and the user is told where
// the take is and why it ended.
//
// The application asks the service link for StartCapture, then calls startRecording; it asks for
// StopCapture, then calls stopRecording, or discards the take with cancelRecording. All three run
// on the message thread. One take at a time; the object lives as long as the application.

#include "app/tray/desktop/TrayNotifier.h"
#include "app/tray/recording/TakeDrain.h"
#include "app/tray/recording/TakeResult.h"
#include "app/tray/state/AppState.h"
#include "core/util/MachineNames.h"
#include "platform/hal/ISoundServer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quavermint {

struct SharedAudioBuffer;
struct RingReader;
class SharedRingMapping;
class RingLossWatch;

// The waits of a take; tests shorten them.
struct RecordingEngineOptions {
    std::string ring = ringName();                 // the shared ring's name
    std::chrono::milliseconds attachWait{1000};    // for the ring to appear
    std::chrono::milliseconds ackWait{500};        // for the StartCapture acknowledgement
    std::int64_t drainTimeoutMs = TakeDrain::kDefaultTimeoutMs;
    std::chrono::milliseconds stopWait{5000};      // stopRecording's wait for the drain
    std::chrono::milliseconds censusInterval{1000};
    // How often the take's header is brought up to date with the audio in its file.
    std::chrono::milliseconds checkpointInterval{1000};
    // The clock of the take's length and of the drain's time-out.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
    // Tells the user (title, text) why a take ended by itself. Called on the recording thread.
    std::function<void(const std::string&, const std::string&)> tellUser = postSystemNotification;
};

class RecordingEngine final : public juce::Thread {
public:
    // Formats of a take the engine writes.
    static constexpr std::uint32_t kReadFrames = 4096; // ring frames read per pass at most

    // The sound server for the playback census, asked for on the recording thread as each take
    // starts; null when it cannot be reached (the take then records without a census).
    using SoundServerSource = std::function<std::shared_ptr<const hal::ISoundServer>()>;

    RecordingEngine(AppState& state, juce::AsyncUpdater& updater, SoundServerSource server,
                    RecordingEngineOptions options = {});
    // `server` must outlive the engine.
    RecordingEngine(AppState& state, juce::AsyncUpdater& updater, const hal::ISoundServer& server,
                    RecordingEngineOptions options = {});
    // Stops a running take (draining it) and waits for the thread.
    ~RecordingEngine() override;

    // Starts a take into a new file at `file` (or at the next free name when that one is taken) at
    // `sampleRate` with `channels` and a bit depth of 16, 24 or 32. False, doing nothing, while a
    // take runs. The take's StartCapture acknowledgement is any that arrives after this call: ask
    // the service for the capture after it.
    bool startRecording(const juce::File& file, std::uint32_t sampleRate, std::uint32_t channels, int bitDepth);

    // Drains the take up to where its capture ended, closes it and publishes the result. Blocks for
    // the drain: up to the stop wait, then forces the thread down within a further second.
    void stopRecording();

    // Discards the take: no drain, the file is deleted, nothing is reported. Blocks up to 3 s.
    void cancelRecording();

    // A take is running (set by startRecording, cleared when it has finished or failed).
    bool isActive() const { return active.load(); }
    // stopRecording has asked the running take to drain.
    bool isDraining() const { return drainRequested.load(); }
    // How the last take ended; Ending::none while none has. Any thread.
    TakeResult lastTake() const;

private:
    struct TakeBuffers;

    void run() override;
    void recordTake();
    void endWithoutFile(const std::string& why);
    void noteResult(TakeResult result);
    bool attachRing(SharedRingMapping& mapping, std::chrono::steady_clock::time_point threadStart);
    std::uint32_t sourceRateFor(const SharedAudioBuffer& ring);
    void publishProgress(double elapsedSeconds, std::uint64_t fileBytes);
    // One look at the service's heartbeat, logging its changes; true once the service is gone.
    bool watchService(RingLossWatch& watch, std::uint32_t heartbeat);
    void tellServiceLost(const juce::File& file);
    void tellWriteFailed(const juce::File& file, int error);

    AppState& state;
    juce::AsyncUpdater& updater;
    const SoundServerSource soundServer;
    const RecordingEngineOptions options;

    // Written by startRecording before the thread starts; read by the thread.
    juce::File takeFile;
    std::uint32_t takeSampleRate = 48000;
    std::uint32_t takeChannels = 2;
    int takeBitDepth = 32;

    // Message thread and the recording thread.
    std::atomic<bool> active{false};          // a take runs
    std::atomic<bool> cancelRequested{false}; // the take is being discarded
    std::atomic<bool> drainRequested{false};  // stopRecording asked for the drain; set after stopTargetPos
    std::atomic<std::uint64_t> stopTargetPos{0}; // the ring's write position at Stop, kUnknownStopTarget when unread
    std::atomic<std::uint32_t> ackBaseline{0};   // the acknowledgement count when the take started

    mutable std::mutex resultMutex; // guards result: written by the recording thread, read by anyone
    TakeResult result;
};

} // namespace quavermint
