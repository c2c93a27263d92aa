#pragma once

// One take preview's audio on its way from the file to whoever plays it (the host's audio thread,
// or the preview's own output device). The preview thread reads the file, converts it to the
// player's rate and fills a lock-free FIFO about three quarters of a second ahead; the player only
// takes from the FIFO. So a slow disk, which holds the preview thread in a read, never holds up the
// player: it plays silence for what is missing and carries on when the audio arrives.
//
// Threads: constructed, prepared and destroyed on the message thread (or the host's preparing
// thread) while no player pulls; getNextAudioBlock on the one player's real-time thread; the reads
// on the preview thread. Owned by TakePlayer.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class PreviewStream final : public juce::AudioSource, private juce::TimeSliceClient {
public:
    static constexpr int kChannels = 2;
    static constexpr int kFifoFrames = 32768;
    static constexpr int kChunkFrames = 2048; // read per turn of the preview thread

    // Starts at the file's beginning; nothing is read before prepareToPlay.
    PreviewStream(std::unique_ptr<juce::AudioFormatReader> reader, juce::TimeSliceThread& previewThread);
    // Leaves the preview thread first (waits for a read in progress).
    ~PreviewStream() override;
    PreviewStream(const PreviewStream&) = delete;
    PreviewStream& operator=(const PreviewStream&) = delete;

    // No player pulls meanwhile. Plays on from where the preview stands, at `sampleRate`; the FIFO
    // fills again from there.
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    // The player's real-time thread: what the FIFO holds, silence for the rest. Never waits, never
    // allocates, never touches the file.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& block) override;

    // Any thread. The file is read to its end and the player has taken all of it.
    bool finished() const;
    // Any thread. Seconds of the take the player has taken.
    double positionSeconds() const;
    // The file has one channel (it plays on both).
    bool monoSource() const { return mono; }

private:
    int useTimeSlice() override; // the preview thread

    juce::AudioFormatReaderSource file;
    juce::ResamplingAudioSource resampler{&file, false, kChannels};
    juce::TimeSliceThread& thread;
    const double fileRate;
    const std::int64_t fileFrames;
    const bool mono;

    // Preview thread to player: single producer, single consumer.
    juce::AbstractFifo fifo{kFifoFrames};
    // Plain samples, not an AudioBuffer: its "cleared" flag would be written by one thread and read
    // by the other on every copy.
    std::array<std::vector<float>, kChannels> fifoSamples;

    // Set while neither the preview thread nor a player runs (prepareToPlay); read by any thread.
    std::atomic<double> outputRate{0.0};
    std::atomic<double> startSeconds{0.0};
    std::int64_t framesToProduce = 0; // output frames from the start position to the file's end

    // The preview thread's.
    juce::AudioBuffer<float> chunk{kChannels, kChunkFrames};
    std::int64_t produced = 0;
    std::atomic<bool> allRead{false};          // preview thread writes, any reads

    std::atomic<std::int64_t> pulledFrames{0}; // the player writes, any reads
};
