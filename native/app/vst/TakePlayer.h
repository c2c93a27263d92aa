#pragma once

// Plays a take to the user from the plug-in's editor. It prefers the host: the processor mixes the
// preview into the plug-in's output (renderInto, Record mode), so the user hears it on the track.
// When the host does not pull audio from the plug-in within 250 ms of the start (transport stopped
// and not processing, or Live-to-track mode), or has not prepared the plug-in at all, the player
// opens the system's output device itself and plays there.
//
// One per processor. Message thread for everything but prepare (the host's preparing thread) and
// renderInto (the audio thread). The audio thread never waits: it takes the preview from a
// lock-free FIFO that the preview thread fills from the file (PreviewStream), and the message thread
// changes the preview only after it has withdrawn the stream from the audio thread, which at most
// waits out one block's copy.
//
// A file is read only when its header is a take's (isReadableTakeFile): the takes folder is the
// user's, and JUCE's WAV reader trusts what a header says.
#include "app/vst/PreviewOutput.h"
#include "app/vst/PreviewStream.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TakePlayer final {
public:
    enum class Mode : std::int32_t {
        idle = 0,
        host = 1,   // mixed into the plug-in's output
        device = 2, // on an output device of its own
    };

    // What the player takes from its surroundings; tests inject them.
    struct Environment {
        std::function<std::unique_ptr<IPreviewOutput>()> makeOutput; // the own output device
        std::function<std::uint32_t()> milliseconds;                // a 32-bit millisecond counter
        // Opens a take that passed the header check; empty: JUCE's basic formats.
        std::function<std::unique_ptr<juce::AudioFormatReader>(const juce::File&)> openReader;

        static Environment standard();
    };

    static constexpr std::uint32_t kHostPullWaitMs = 250;
    static constexpr int kStopTimeoutMs = 2000;

    explicit TakePlayer(Environment environment = Environment::standard());
    // Stops the preview and waits up to 2000 ms for the read-ahead thread.
    ~TakePlayer();
    TakePlayer(const TakePlayer&) = delete;
    TakePlayer& operator=(const TakePlayer&) = delete;

    // Host thread (prepareToPlay): the host's block size and rate.
    void prepare(int blockSize, double sampleRate);

    // Message thread. Stops what plays and starts `file` from its beginning: through the host when
    // it has prepared the plug-in, else on the own device. False when the file is not a take that
    // can be read, or no device could be opened.
    bool play(const juce::File& file);
    void stop();
    // Message thread, about every editor tick: ends a finished preview and moves one the host does
    // not pull to the own device.
    void poll();

    // Audio thread, in Record mode: mixes one block of the preview into `output`. No allocation,
    // no file access, no waiting.
    void renderInto(juce::AudioBuffer<float>& output) noexcept;

    Mode mode() const { return currentMode.load(std::memory_order_relaxed); }
    juce::File currentFile() const { return file; }
    // Message thread: where the preview is, in seconds of the take; 0 while idle.
    double positionSeconds();

private:
    void stopLocked();
    void startOnDevice();
    // Publishes `stream` to the audio thread, or withdraws what it had (null): once this returns,
    // no block is inside the old stream.
    void handToHost(PreviewStream* stream);

    Environment env;
    juce::AudioFormatManager formats;
    juce::TimeSliceThread previewThread{"Quavermint take preview"};

    // Guards what follows up to the audio thread's part: the message thread's operations against the
    // host's prepare. Never taken by the audio thread.
    std::mutex previewMutex;
    std::unique_ptr<PreviewStream> stream;  // the preview
    std::unique_ptr<IPreviewOutput> device; // open in Mode::device only
    juce::File file;
    std::uint32_t startedAt = 0;
    double hostRate = 0.0;
    int hostBlock = 0;
    // Sized by prepare, which the host never runs beside the audio thread; the audio thread's.
    juce::AudioBuffer<float> scratch; // one host block of preview, two channels

    // Shared with the audio thread.
    std::atomic<Mode> currentMode{Mode::idle};
    std::atomic<PreviewStream*> hostStream{nullptr}; // what renderInto pulls; null when none
    std::atomic<int> hostPulls{0};                   // renderInto calls inside hostStream
    std::atomic<std::uint32_t> lastHostPull{0};      // 0: no block pulled since play started
};
