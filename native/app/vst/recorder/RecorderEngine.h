#pragma once

#include "app/vst/analysis/TakeAnalyzer.h"
#include "app/vst/analysis/TakeInfo.h"
#include "app/vst/takes/FolderSizeScanner.h"
#include "app/vst/takes/HostGap.h"
#include "app/vst/takes/TakeFileCheck.h"
#include "app/vst/takes/TakeFolders.h"
#include "app/vst/takes/SessionTakes.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quavermint {

// The capture plug-in's take recorder. Records the captured audio into takes (24-bit WAV files in
// the staging folder, moved into the recordings folder when they end), feeds the take analyser
// and the live waveform on the way, bridges short host audio interruptions with silence and keeps
// the list of finished takes.
//
// One per plug-in instance, created and destroyed on the message thread with the processor.
// Threads: message thread for everything but write and bridgePendingGap (the capture record
// thread) and suspend and resume (the host's thread); its own recorder thread writes to disk and
// drains the analysis buffer every 20 ms.
class RecorderEngine final : private juce::Timer {
public:
    // What the engine reads from the world; tests pass their own.
    struct Environment {
        std::filesystem::path appSupport;         // the application-support folder
        std::function<double()> millisecondClock; // high-resolution milliseconds
        std::function<std::tm()> localTime;       // names new takes
        std::function<std::filesystem::file_time_type()> fileClock; // judges stale takes
        std::function<std::string()> hostDescription;              // the funnel event's "host"

        static Environment standard();
    };

    RecorderEngine();
    explicit RecorderEngine(Environment environment);
    ~RecorderEngine() override;
    RecorderEngine(const RecorderEngine&) = delete;
    RecorderEngine& operator=(const RecorderEngine&) = delete;

    // Message thread. Ends a running take first. False (the engine stays idle) when the take file
    // or its writer cannot be made.
    bool startRecording(int channels, double sampleRate);
    // Message thread. Closes the file, analyses a take of 6 s or more, lists a take with frames and
    // deletes one without.
    void stopRecording();

    // Capture record thread: planar float audio at the take's rate. Never blocks or allocates; a
    // block that arrives while a take starts or stops, or that has fewer channels than the take,
    // is dropped.
    void write(const juce::AudioBuffer<float>& block);
    // Capture record thread, before each write: writes the silence owed for a host interruption.
    bool bridgePendingGap();

    // Host thread: the host released its audio / prepared it again.
    void suspend();
    void resume();

    // Message thread: moves recorded audio into the live waveform.
    void updateLiveWaveform();
    double lengthSeconds() const;
    TakeInfo shownTakeInfo() const;

    // The take list (message thread).
    void selectTake(int index) { list.selectTake(index); }
    std::filesystem::path takeFile(int index) const { return list.takeFile(index); }
    std::filesystem::path markTakeUsed(int index, int how) { return list.markTakeUsed(index, how); }
    bool renameTake(int index, const juce::String& name) { return list.renameTake(index, name.toStdString()); }
    void deleteTake(int index) { list.deleteTake(index); }
    bool undoDelete() { return list.undoDelete(); }
    void commitPendingDelete() { list.commitPendingDelete(); }
    void clearList() { list.clearList(); }
    std::filesystem::path moveIntoRecordings(const std::filesystem::path& staged)
    {
        return list.moveIntoRecordings(staged);
    }
    const std::vector<TakeEntry>& takes() const { return list.takes(); }
    // A drag of the take numbered `takeNumber` started. The returned completion (message thread,
    // once) marks every take with that number dragged out when it was dropped: a drop that ends
    // after the editor closed still counts, and one that ends after the recorder is gone does
    // nothing. Until it is called the take counts as used, so closing the recorder keeps its file.
    std::function<void(bool dropped)> beginTakeDrag(std::int32_t takeNumber);
    int selectedIndex() const { return list.selectedIndex(); }
    std::int32_t nextTakeId() const { return list.nextTakeId(); }
    const TakeFolders& folders() const { return takeFolders; }
    // Measures the recordings folder away from the message thread (the editor's size line).
    FolderSizeScanner& folderSizes() { return folderSizeScanner; }

    // Read by the editor on the message thread.
    bool isRecording() const { return recording.load(std::memory_order_acquire); }
    bool isSuspended() const { return gap.isSuspended(); }
    bool showingTakeWaveform = false;
    std::atomic<double> gapBridgedAtSeconds{-1.0}; // written by the record thread when it bridges
    double autoEndedAtSeconds = -1.0;
    std::atomic<std::int32_t> infoGeneration{0};
    juce::AudioThumbnail& thumbnail() { return waveform; }
    // Set by the editor from ".vst-recordings-transient".
    bool deleteUnusedTakesAtClose = false;

    // Observers for tests.
    std::int64_t framesWrittenInTake() const { return framesWritten.load(); }
    std::int64_t framesDroppedInTake() const { return framesDropped.load(); }
    int writerBufferFrames() const { return writerFrames; }
    double takeSampleRate() const { return sampleRate.load(); }
    int takeChannels() const { return channels.load(); }
    std::filesystem::path currentTakeFile() const { return currentTake; }

    // The gap timer ran out (public for tests, which have no message loop).
    void timerCallback() override;

    static constexpr int kGraceTimerMs = 3000;
    static constexpr int kLiveFifoFrames = 48000;
    static constexpr int kAnalysisFifoSamples = 262144;
    static constexpr int kSilenceFrames = 1024;

private:
    class AnalysisSlice final : public juce::TimeSliceClient {
    public:
        explicit AnalysisSlice(RecorderEngine& engine) : engine(engine) {}
        int useTimeSlice() override;

    private:
        RecorderEngine& engine;
    };

    class ListEvents final : public SessionTakes::Listener {
    public:
        explicit ListEvents(RecorderEngine& engine) : engine(engine) {}
        void takeSelected(const TakeEntry& take) override;
        void selectionCleared() override;
        void selectedTakeMoved(const std::filesystem::path& file) override;

    private:
        RecorderEngine& engine;
    };

    // The selected take's file as the waveform, when JUCE's reader may read it.
    void showTakeWaveform(const std::filesystem::path& file);
    void drainAnalysisFifo(); // caller holds analysisMutex
    std::optional<TakeInfo> finishAnalysis(double seconds);
    void sendTakeAnalysedEvent(double seconds, const TakeInfo& info);
    void setShownInfo(const TakeInfo& info);
    double currentLengthSeconds() const;

    // The drags begun and not yet ended; the completions reach the engine through it while it lives.
    struct PendingDrags {
        RecorderEngine* engine = nullptr; // null once the engine is gone
        std::multiset<std::int32_t> takeNumbers;
    };
    void markDraggedOut(std::int32_t takeNumber);

    Environment env;
    TakeFolders takeFolders;
    FolderSizeScanner folderSizeScanner{[this] { return takeFolders.recordingsFolderBytes(); }};
    std::shared_ptr<PendingDrags> pendingDrags = std::make_shared<PendingDrags>(PendingDrags{this, {}});

    // Recorder thread and what runs on it.
    juce::TimeSliceThread recorderThread{"Quavermint recorder"};
    AnalysisSlice analysisSlice{*this};

    // Waveform (message thread).
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache{2};
    juce::AudioThumbnail waveform{512, formatManager, thumbnailCache};
    std::int64_t liveSamplesAdded = 0;

    // Record thread to message thread: frames for the live waveform. Single producer, single consumer.
    juce::AbstractFifo liveFifo{kLiveFifoFrames};
    juce::AudioBuffer<float> liveBuffer{2, kLiveFifoFrames};

    // Record thread to recorder thread: the mono mix for the analyser.
    juce::AbstractFifo analysisFifo{kAnalysisFifoSamples};
    std::vector<float> analysisBuffer = std::vector<float>(kAnalysisFifoSamples);

    // Guards analyzer and shownInfo; the recorder thread holds it while it drains.
    mutable std::mutex analysisMutex;
    std::unique_ptr<TakeAnalyzer> analyzer;
    TakeInfo shownInfo;

    // Guards the hand-over of activeWriter to write.
    juce::SpinLock writerLock;
    juce::AudioFormatWriter::ThreadedWriter* activeWriter = nullptr;
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    int writerFrames = 0;
    std::filesystem::path currentTake;

    // Set by startRecording before `recording` (release), read by the record thread after it (acquire).
    std::atomic<double> sampleRate{48000.0};
    std::atomic<int> channels{2};
    std::atomic<bool> recording{false};
    std::atomic<std::int64_t> framesWritten{0};
    std::atomic<std::int64_t> framesDropped{0};

    HostGap gap;
    juce::AudioBuffer<float> silence{2, kSilenceFrames};

    ListEvents listEvents{*this};
    SessionTakes list;
};

} // namespace quavermint
