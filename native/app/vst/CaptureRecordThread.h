#pragma once

// The plug-in instance's second reader of the shared ring, on its own thread "Quavermint
// capture-record". In Record mode it reads the live reader's slot (the audio thread does not read
// it then), applies "gain" and "mono", converts to the take's rate and hands the audio to the take
// recorder while a take is recording; in Live-to-track mode it reads a slot of its own, only for
// the meters. In both modes it keeps the four level meters the editor shows and stamps the
// heartbeat of every slot it reads or holds.
//
// Created with the processor (message thread), started by every prepareToPlay and stopped by
// releaseResources and the destructor (host threads). The state, the recorder and the parameter
// values outlive it.
#include "app/vst/PluginCaptureState.h"
#include "app/vst/recorder/RecorderEngine.h"
#include "core/ring/RingReader.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class CaptureRecordThread final : private juce::Thread {
public:
    // Slot heartbeats: wall-clock seconds mod 65536 (ringStampNow); injectable for tests.
    using StampClock = std::function<std::uint16_t()>;

    static constexpr int kMaxFramesPerPass = 1024;
    static constexpr int kShortReadWaitMs = 4;
    static constexpr int kIdleWaitMs = 20;
    static constexpr int kStopTimeoutMs = 2000;
    static constexpr float kLevelDecay = 0.8f;

    CaptureRecordThread(PluginCaptureState& state, quavermint::RecorderEngine& recorder, StampClock stampClock = {});
    // Stops the thread (allowing 2000 ms) if it still runs.
    ~CaptureRecordThread() override;
    CaptureRecordThread(const CaptureRecordThread&) = delete;
    CaptureRecordThread& operator=(const CaptureRecordThread&) = delete;

    // The raw values of "gain" (dB) and "mono" (on at 0.5 and above); set once by the processor
    // right after construction. A missing one is off.
    void setParameters(const std::atomic<float>* gainDb, const std::atomic<float>* mono);

    // Host thread: starts the thread unless it runs.
    void start();
    // Host thread: asks the thread to exit, wakes it and waits up to 2000 ms for it. On its way out
    // it gives up its own slot.
    void stop();

    // One pass of the thread; returns how long to wait before the next (0: at once). The thread's
    // own; tests call it directly instead of starting the thread.
    int runPass();
    // The end of the thread: gives up its own slot.
    void finish();

    // The name the thread runs under.
    static constexpr const char* kThreadName = "Quavermint capture-record";

private:
    void run() override;

    // Reads from `reader`'s slot into the scratch; bytes read.
    std::size_t readSlot(quavermint::SharedAudioBuffer& ring, quavermint::RingReader& reader,
                         std::uint32_t channels) noexcept;
    void releaseOwnSlot(quavermint::SharedAudioBuffer& ring) noexcept;
    void stampSlots(quavermint::SharedAudioBuffer& ring, std::uint16_t now) noexcept;
    void prepareBlock(int frames, std::uint32_t channels) noexcept;
    void measureLevels() noexcept;
    void publishLevels() noexcept;
    void feedRecorder(std::uint32_t ringRate) noexcept;

    PluginCaptureState& state;
    quavermint::RecorderEngine& recorder;
    const StampClock stampClock;
    const std::atomic<float>* gainValue = nullptr;
    const std::atomic<float>* monoValue = nullptr;

    // The thread's own.
    std::vector<float> scratch;            // one interleaved read, at least channels × 1024 floats
    juce::AudioBuffer<float> planar;       // up to two channels of the frames read
    juce::AudioBuffer<float> resampled;    // the planar audio at the take's rate
    std::array<juce::LagrangeInterpolator, 2> interpolators;
    std::uint32_t lastRingRate = 0;
    bool wasRecording = false;
    quavermint::RingReader ownReader;      // the own slot in Live-to-track mode
    std::array<float, 4> levels{};         // peak left, peak right, RMS left, RMS right
};
