/*
 * Records the host's audio into a WAV take and keeps what is shown about it. write() feeds three
 * consumers: the threaded writer for the file, a mono FIFO drained into the analyzer, and a FIFO
 * that updateLiveWaveform() empties into the waveform. startRecording() sets these up;
 * stopRecording() detaches and closes the writer, finishes the analysis and hands the take to the
 * list. suspend(), resume() and the timer keep a take open through a pause of the host's audio.
 * writerLock guards activeWriter, and analysisMutex guards the analyzer and shownInfo.
 */
#include "app/vst/recorder/RecorderEngine.h"

#include "app/vst/recorder/DescriptorOutputStream.h"
#include "app/vst/takes/TakeAnalysedEvent.h"
#include "app/vst/takes/TakeFiles.h"
#include "app/vst/takes/TakeFormat.h"
#include "app/vst/takes/TakeNames.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"
#include "core/util/AppSupportPaths.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

constexpr int kOutputBufferBytes = 32768;
constexpr int kAnalysisSliceMs = 20;
constexpr int kThreadStopMs = 2000;

} // namespace

RecorderEngine::Environment RecorderEngine::Environment::standard()
{
    Environment e;
    e.appSupport = appSupportDir();
    e.millisecondClock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    e.localTime = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    };
    e.fileClock = [] { return fs::file_time_type::clock::now(); };
    e.hostDescription = [] { return std::string(juce::PluginHostType().getHostDescription()); };
    return e;
}

RecorderEngine::RecorderEngine() : RecorderEngine(Environment::standard()) {}

RecorderEngine::RecorderEngine(Environment environment)
    : env(std::move(environment))
    , takeFolders(env.appSupport)
    , list(takeFolders, listEvents, [this] { return isRecording(); })
{
    formatManager.registerBasicFormats();
    liveBuffer.clear();
    // JUCE leaves a newly allocated buffer's samples undefined, and bridgePendingGap() writes
    // these into takes as silence.
    silence.clear();
    recorderThread.addTimeSliceClient(&analysisSlice, 0);
    recorderThread.startThread();
    const int deleted = takeFolders.cleanUpStaleTakes(env.fileClock());
    if (deleted > 0) {
        QM_LOG_INFO("RecorderEngine: deleted {} stale take(s)", deleted);
    }
}

// The order matters: the running take is finished and pending drags are marked before
// list.close(), which is told whether to delete unused takes. The recorder thread stops last,
// since the threaded writer uses it until stopRecording() destroys that writer.
RecorderEngine::~RecorderEngine()
{
    stopTimer();
    recorderThread.removeTimeSliceClient(&analysisSlice);
    stopRecording();
    // A take still being dragged may be taken by another program after this: keep its file.
    for (const std::int32_t takeNumber : pendingDrags->takeNumbers) {
        markDraggedOut(takeNumber);
    }
    // A drag's callback may hold PendingDrags at this moment; the null pointer tells it the engine
    // is gone.
    pendingDrags->engine = nullptr;
    list.close(deleteUnusedTakesAtClose);
    recorderThread.stopThread(kThreadStopMs);
}

// Registers a drag and returns the function to call when it ends. That function holds a weak
// pointer instead of the engine, so a call after the engine's end does nothing. Until it is
// called, the destructor treats the take as dragged out.
std::function<void(bool)> RecorderEngine::beginTakeDrag(std::int32_t takeNumber)
{
    pendingDrags->takeNumbers.insert(takeNumber);
    return [weak = std::weak_ptr<PendingDrags>(pendingDrags), takeNumber](bool dropped) {
        const auto drags = weak.lock();
        if (drags == nullptr || drags->engine == nullptr) {
            return;
        }
        if (const auto pending = drags->takeNumbers.find(takeNumber); pending != drags->takeNumbers.end()) {
            drags->takeNumbers.erase(pending);
        }
        if (dropped) {
            drags->engine->markDraggedOut(takeNumber);
        }
    };
}

// Looks the take up by its id, as its index can shift while a drag is under way; a take that has
// left the list matches nothing.
void RecorderEngine::markDraggedOut(std::int32_t takeNumber)
{
    constexpr int kDraggedOut = 2;
    const auto& entries = list.takes();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        if (entries[static_cast<std::size_t>(i)].id == takeNumber) {
            list.markTakeUsed(i, kDraggedOut);
        }
    }
}

// Ends a running take first, so that its length is read before the counters are cleared. A failed
// start returns false with that take already ended and the selection forgotten.
bool RecorderEngine::startRecording(int requestedChannels, double requestedRate)
{
    stopRecording();
    list.forgetSelection(); // the take list shows the running take now
    showingTakeWaveform = false;
    framesWritten = 0;
    framesDropped = 0;
    autoEndedAtSeconds = -1.0;
    gapBridgedAtSeconds = -1.0;

    const TakeFormat format = TakeFormat::forRequest(requestedChannels, requestedRate);
    sampleRate.store(format.sampleRate, std::memory_order_relaxed);
    channels.store(format.channels, std::memory_order_relaxed);

    const std::string stem = takeFileStem(env.localTime());
    std::string problem;
    const util::OwnFolder staging = takeFolders.openStagingFolder(problem);
    const int fd = staging ? createNewTake(staging, stem, currentTake) : -1;
    if (fd < 0) {
        if (!problem.empty()) {
            QM_LOG_WARN("RecorderEngine: the staging folder is unusable: {}", problem);
        }
        QM_LOG_WARN("RecorderEngine: could not open take file {}",
                    (takeFolders.stagingFolderPath() / (stem + ".wav")).string());
        return false;
    }
    auto stream = std::make_unique<DescriptorOutputStream>(fd, kOutputBufferBytes);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter(wav.createWriterFor(
        stream.get(), format.sampleRate, static_cast<unsigned int>(format.channels), TakeFormat::kBitsPerSample, {}, 0));
    if (wavWriter == nullptr) {
        QM_LOG_WARN("RecorderEngine: could not create WAV writer");
        return false; // the stream goes with `stream`; the empty file waits for the stale clean-up
    }
    stream.release(); // the writer owns it now

    {
        // The analysis slice runs on the recorder thread between takes too: without the lock it
        // could use the analyzer while it is being replaced.
        const std::lock_guard lock(analysisMutex);
        analysisFifo.reset();
        analyzer = std::make_unique<TakeAnalyzer>(TakeAnalyzerConfig{}, format.sampleRate);
        shownInfo = TakeInfo{};
    }
    // Goes up wherever shownInfo is replaced: here, after the analysis in stopRecording(), and in
    // setShownInfo().
    ++infoGeneration;

    writerFrames = format.writerBufferFrames();
    // Takes over the WAV writer and does the disk writes on recorderThread, so that write() only
    // has to copy into a buffer.
    writer = std::make_unique<juce::AudioFormatWriter::ThreadedWriter>(wavWriter.release(), recorderThread, writerFrames);
    {
        const juce::SpinLock::ScopedLockType lock(writerLock);
        activeWriter = writer.get();
    }

    waveform.reset(format.channels, format.sampleRate, 0);
    liveFifo.reset();
    liveSamplesAdded = 0;

    recording.store(true, std::memory_order_release); // publishes the rate and channels
    QM_LOG_INFO("RecorderEngine: recording -> {} ({} Hz, {} ch)", currentTake.string(), format.sampleRate,
                format.channels);
    return true;
}

// Takes one block of audio without waiting for writerLock: when the lock is held, the block is
// skipped and not counted as dropped. A block with no frames or with fewer channels than the take
// is ignored; extra channels are not recorded.
void RecorderEngine::write(const juce::AudioBuffer<float>& block)
{
    const juce::SpinLock::ScopedTryLockType lock(writerLock);
    if (!lock.isLocked()) {
        return; // a take is being started or stopped
    }
    const int numChannels = channels.load(std::memory_order_relaxed);
    const int frames = block.getNumSamples();
    if (activeWriter == nullptr || frames < 1 || block.getNumChannels() < numChannels) {
        return;
    }
    const float* const* data = block.getArrayOfReadPointers();
    // False means the writer's buffer had no room for the block. The file then lacks all of it,
    // and currentLengthSeconds() does not count it.
    if (activeWriter->write(data, frames)) {
        framesWritten.fetch_add(frames, std::memory_order_relaxed);
    } else {
        framesDropped.fetch_add(frames, std::memory_order_relaxed);
    }

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // A FIFO short of space offers less than `frames`; the end of the block is then left out of
    // the analysis, whatever the file got.
    analysisFifo.prepareToWrite(frames, start1, size1, start2, size2);
    const float scale = 1.0f / static_cast<float>(numChannels);
    // `from` is the block's frame where the span begins: 512 frames with 100 places left before
    // the buffer's end go as 0-99 to start1 and 100-511 to start2.
    auto mixInto = [&](int start, int size, int from) {
        for (int i = 0; i < size; ++i) {
            float sum = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch) {
                sum += data[ch][from + i];
            }
            analysisBuffer[static_cast<std::size_t>(start + i)] = sum * scale;
        }
    };
    mixInto(start1, size1, 0);
    mixInto(start2, size2, size1);
    // Has to come before the next prepareToWrite(), which overwrites both sizes.
    analysisFifo.finishedWrite(size1 + size2);

    liveFifo.prepareToWrite(frames, start1, size1, start2, size2);
    for (int ch = 0; ch < numChannels; ++ch) {
        if (size1 > 0) {
            liveBuffer.copyFrom(ch, start1, block, ch, 0, size1);
        }
        if (size2 > 0) {
            liveBuffer.copyFrom(ch, start2, block, ch, size1, size2);
        }
    }
    liveFifo.finishedWrite(size1 + size2);
}

// Sends the silence for a host pause through write(), so that the file, the analysis and the
// waveform all receive it. Returns true when there was a gap to fill.
bool RecorderEngine::bridgePendingGap()
{
    const auto bridge = gap.takePendingBridge(env.millisecondClock(), sampleRate.load(std::memory_order_relaxed));
    if (!bridge) {
        return false;
    }
    // Read before the silence is written, so that it marks where the gap begins.
    const double at = currentLengthSeconds();
    gapBridgedAtSeconds = at;
    const int numChannels = channels.load(std::memory_order_relaxed);
    // Written in pieces of at most kSilenceFrames: 2.5 times that many frames take three writes,
    // the last one half as long.
    for (std::int64_t left = bridge->frames; left > 0;) {
        const auto n = static_cast<int>(std::min<std::int64_t>(left, kSilenceFrames));
        const juce::AudioBuffer<float> piece(silence.getArrayOfWritePointers(), numChannels, n);
        write(piece);
        left -= n;
    }
    QM_LOG_INFO("RecorderEngine: bridged a {:.0f} ms host reset with silence at {:.2f} s", bridge->gapMs, at);
    return true;
}

// Leaves the take open when the host releases its audio: either resume() comes in time, or
// timerCallback() ends the take.
void RecorderEngine::suspend()
{
    const double now = env.millisecondClock();
    if (gap.suspend(isRecording(), now, [this] { startTimer(kGraceTimerMs); })) {
        QM_LOG_INFO("RecorderEngine: host released audio at {:.2f} s into the take -- keeping it open for {} ms",
                    currentLengthSeconds(), kGraceTimerMs);
    }
}

void RecorderEngine::resume()
{
    if (const auto away = gap.resume(env.millisecondClock(), [this] { stopTimer(); })) {
        QM_LOG_INFO("RecorderEngine: host audio back after {:.0f} ms -- continuing the take", *away);
    }
}

void RecorderEngine::timerCallback()
{
    // JUCE timers repeat until stopped, and one expiry is enough to end the take.
    stopTimer();
    if (!gap.expire()) {
        return;
    }
    // Set before stopRecording(), which passes it to the list with the take.
    autoEndedAtSeconds = currentLengthSeconds();
    QM_LOG_WARN("RecorderEngine: host did not restart its audio within {} ms -- ending the take at {:.2f} s",
                kGraceTimerMs, autoEndedAtSeconds);
    stopRecording();
}

// Ends the take in a fixed order: detach the writer from write(), destroy it so that the file is
// complete, finish the analysis, then list the file or delete it if it holds no frames. With no
// take open it only clears a pending pause, which must not end the next take.
void RecorderEngine::stopRecording()
{
    stopTimer();
    gap.clear();
    if (!isRecording() && writer == nullptr) {
        return;
    }
    recording.store(false, std::memory_order_release);
    {
        // Once this lock is held, write() has either finished or will find null, so the writer can
        // be destroyed without being in use.
        const juce::SpinLock::ScopedLockType lock(writerLock);
        activeWriter = nullptr;
    }
    writer.reset(); // writes what is left in its buffer and closes the file

    const double seconds = currentLengthSeconds();
    const std::optional<TakeInfo> info = finishAnalysis(seconds);
    ++infoGeneration;
    if (info) {
        sendTakeAnalysedEvent(seconds, *info);
    }
    const std::int64_t dropped = framesDropped.load();
    if (dropped > 0) {
        QM_LOG_WARN("RecorderEngine: writer overflow — {} frames dropped ({} written); file is shorter than the "
                    "timer. Increase the ThreadedWriter buffer.",
                    dropped, framesWritten.load());
    }
    std::error_code error;
    if (!currentTake.empty() && fs::exists(currentTake, error)) {
        if (framesWritten.load() < 1) {
            deleteTakeFiles(currentTake);
        } else {
            list.addFinishedTake(currentTake, seconds, shownTakeInfo(), autoEndedAtSeconds, gapBridgedAtSeconds);
        }
    }
    currentTake.clear();
}

// Pushes the samples still in the FIFO before asking for the result, or the end of the take would
// be missing. A take shorter than kMinAnalysedSeconds returns nothing, and shownInfo keeps the
// empty value from startRecording().
std::optional<TakeInfo> RecorderEngine::finishAnalysis(double seconds)
{
    const std::lock_guard lock(analysisMutex);
    drainAnalysisFifo();
    std::optional<TakeInfo> info;
    if (analyzer != nullptr && seconds >= kMinAnalysedSeconds) {
        const TakeAnalysis analysis = analyzer->finish();
        info = decideTakeInfo(analysis);
        shownInfo = *info;
        QM_LOG_INFO("{}", takeAnalysisLogLine(seconds, analysis, *info));
    }
    analyzer.reset();
    return info;
}

void RecorderEngine::sendTakeAnalysedEvent(double seconds, const TakeInfo& info)
{
    std::error_code error;
    // The error_code overload does not throw; a failed check counts as off.
    const bool keySwitchOn = fs::exists(env.appSupport / ".vst-show-key", error);
    sentry::captureFunnelEvent(kTakeAnalysedEvent, takeAnalysedTags(seconds, info, keySwitchOn, env.hostDescription()));
}

int RecorderEngine::AnalysisSlice::useTimeSlice()
{
    const std::lock_guard lock(engine.analysisMutex);
    engine.drainAnalysisFifo();
    // The thread waits this many milliseconds before the next call; a negative value would remove
    // the client.
    return kAnalysisSliceMs;
}

// Call with analysisMutex held. The samples come in two spans when they wrap: reading at 900 of
// 1000 with 300 ready gives 900-999, then 0-199. Without an analyzer they are discarded.
void RecorderEngine::drainAnalysisFifo()
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    analysisFifo.prepareToRead(analysisFifo.getNumReady(), start1, size1, start2, size2);
    if (analyzer != nullptr) {
        analyzer->push(analysisBuffer.data() + start1, static_cast<std::size_t>(size1));
        analyzer->push(analysisBuffer.data() + start2, static_cast<std::size_t>(size2));
    }
    analysisFifo.finishedRead(size1 + size2);
}

void RecorderEngine::updateLiveWaveform()
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    liveFifo.prepareToRead(liveFifo.getNumReady(), start1, size1, start2, size2);
    const int numChannels = channels.load(std::memory_order_relaxed);
    for (const auto& [start, size] : {std::pair{start1, size1}, std::pair{start2, size2}}) {
        if (size > 0) {
            waveform.addBlock(liveSamplesAdded, juce::AudioBuffer<float>(liveBuffer.getArrayOfWritePointers(), numChannels, size),
                              start, size);
            liveSamplesAdded += size;
        }
    }
    liveFifo.finishedRead(size1 + size2);
}

double RecorderEngine::currentLengthSeconds() const
{
    return takeSeconds(framesWritten.load(std::memory_order_relaxed), sampleRate.load(std::memory_order_relaxed));
}

// The running take has precedence over a selected one; with neither, the length is 0.
double RecorderEngine::lengthSeconds() const
{
    if (isRecording()) {
        return currentLengthSeconds();
    }
    const int selected = list.selectedIndex();
    return selected >= 0 ? list.takes()[static_cast<std::size_t>(selected)].lengthSeconds : 0.0;
}

TakeInfo RecorderEngine::shownTakeInfo() const
{
    const std::lock_guard lock(analysisMutex);
    return shownInfo;
}

void RecorderEngine::setShownInfo(const TakeInfo& info)
{
    {
        const std::lock_guard lock(analysisMutex);
        shownInfo = info;
    }
    ++infoGeneration;
}

// Replaces the values left by the last recording or selection with those stored in the entry, then
// loads its file.
void RecorderEngine::ListEvents::takeSelected(const TakeEntry& take)
{
    engine.setShownInfo(take.info);
    engine.autoEndedAtSeconds = take.autoEndedAtSeconds;
    engine.gapBridgedAtSeconds = take.gapBridgedAtSeconds;
    engine.showTakeWaveform(take.file);
}

void RecorderEngine::ListEvents::selectionCleared()
{
    engine.showingTakeWaveform = false;
    engine.waveform.clear();
    engine.setShownInfo(TakeInfo{});
    engine.autoEndedAtSeconds = -1.0;
}

void RecorderEngine::ListEvents::selectedTakeMoved(const fs::path& file)
{
    engine.showTakeWaveform(file);
}

void RecorderEngine::showTakeWaveform(const fs::path& file)
{
    // The thumbnail reads the file with JUCE's WAV reader: only a file it can read safely.
    if (!isReadableTakeFile(file)) {
        QM_LOG_WARN("RecorderEngine: not showing {}: not a WAV file within the bounds of a take", file.string());
        // Emptied so that the waveform of an earlier take does not stay on show for this one.
        waveform.clear();
        showingTakeWaveform = false;
        return;
    }
    // The thumbnail takes ownership of the source, so it is not deleted here.
    waveform.setSource(new juce::FileInputSource(juce::File(file.string())));
    showingTakeWaveform = true;
}

} // namespace quavermint
