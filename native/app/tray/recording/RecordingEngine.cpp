#include "app/tray/recording/RecordingEngine.h"

#include "app/tray/recording/AudioResampler.h"
#include "app/tray/recording/CensusTags.h"
#include "app/tray/recording/ChannelConversion.h"
#include "app/tray/recording/PlaybackCensus.h"
#include "app/tray/recording/RingLossWatch.h"
#include "app/tray/recording/TakeReport.h"
#include "app/tray/recording/WavWriter.h"
#include "app/tray/state/StartAcknowledgement.h"
#include "core/log/Log.h"
#include "core/ring/RingReader.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"
#include "core/telemetry/Sentry.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace quavermint {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kUnknownStopTarget = ~std::uint64_t{0};
constexpr std::uint32_t kMaxRingChannels = 16;
constexpr int kPassWaitMs = 5;
constexpr int kAttachRetryMs = 10;
constexpr std::int64_t kSlowAttachMs = 21;
constexpr int kCancelWaitMs = 3000;
constexpr int kForcedStopWaitMs = 1000;

std::int64_t millisecondsSince(Clock::time_point start, Clock::time_point now = Clock::now())
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

double secondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

std::string errorText(int error)
{
    const char* text = error != 0 ? std::strerror(error) : nullptr;
    return text != nullptr ? text : "unknown";
}

std::string path(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// The reader slot of a take: released however the take ends (a stopped or killed thread unwinds
// through here too).
class SlotHold final {
public:
    SlotHold(SharedAudioBuffer& ring, RingReader& reader) : ring(ring), reader(reader) {}
    ~SlotHold() { release(); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

    void release()
    {
        if (reader.holdsSlot()) {
            releaseReaderSlot(ring, reader);
        }
    }

private:
    SharedAudioBuffer& ring;
    RingReader& reader;
};

} // namespace

// The per-take buffers, sized once before the first pass.
struct RecordingEngine::TakeBuffers {
    TakeBuffers(std::uint32_t takeChannels, std::uint32_t resampledFrames)
        : ring(RecordingEngine::kReadFrames * kMaxRingChannels),
          converted(RecordingEngine::kReadFrames * takeChannels),
          resampled(static_cast<std::size_t>(resampledFrames) * takeChannels, 0.0f)
    {
    }

    std::vector<float> ring;      // ring frames as read, up to 16 channels
    std::vector<float> converted; // the same frames in the take's channels
    std::vector<float> resampled; // at the take's rate
};

RecordingEngine::RecordingEngine(AppState& state, juce::AsyncUpdater& updater, SoundServerSource server,
                                 RecordingEngineOptions options)
    : juce::Thread("Recording Engine"), state(state), updater(updater), soundServer(std::move(server)),
      options(std::move(options))
{
}

RecordingEngine::RecordingEngine(AppState& state, juce::AsyncUpdater& updater, const hal::ISoundServer& server,
                                 RecordingEngineOptions options)
    : RecordingEngine(
          state, updater,
          [&server] { return std::shared_ptr<const hal::ISoundServer>(&server, [](const hal::ISoundServer*) {}); },
          std::move(options))
{
}

RecordingEngine::~RecordingEngine()
{
    stopRecording();
    stopThread(kForcedStopWaitMs);
}

bool RecordingEngine::startRecording(const juce::File& file, std::uint32_t sampleRate, std::uint32_t channels,
                                     int bitDepth)
{
    if (active.load()) {
        return false;
    }
    // The previous take's thread clears `active` as its very last step.
    if (!waitForThreadToExit(kForcedStopWaitMs)) {
        QM_LOG_WARN("RecordingEngine: the previous take's thread has not ended; not starting");
        return false;
    }
    takeFile = file;
    takeSampleRate = sampleRate;
    takeChannels = channels;
    takeBitDepth = bitDepth;
    // Taken now, before the application asks for the take's capture, so its acknowledgement is
    // never missed however late the thread gets to look.
    ackBaseline.store(startAcknowledgementCount(state));
    active.store(true);
    cancelRequested.store(false);
    drainRequested.store(false);
    stopTargetPos.store(kUnknownStopTarget);
    QM_LOG_INFO("RecordingEngine: starting recording to {} (rate={} ch={} depth={})", path(file), sampleRate, channels,
                bitDepth);
    sentry::addBreadcrumb("recording", "started: " + file.getFileName().toStdString());
    if (!startThread()) {
        active.store(false);
        QM_LOG_ERROR("RecordingEngine: could not start the recording thread");
        return false;
    }
    return true;
}

void RecordingEngine::stopRecording()
{
    if (!active.load()) {
        return;
    }
    std::uint64_t target = kUnknownStopTarget;
    if (SharedRingMapping ring = SharedRingMapping::open(options.ring); ring && ring.layoutMatches()) {
        target = loadWritePos(*ring);
    }
    stopTargetPos.store(target);
    drainRequested.store(true); // after the target: the thread reads the target once it sees this
    notify();
    if (!waitForThreadToExit(static_cast<int>(options.stopWait.count()))) {
        QM_LOG_WARN("RecordingEngine: drain did not complete in 5s \u2014 forcing exit");
        stopThread(kForcedStopWaitMs);
    }
}

void RecordingEngine::cancelRecording()
{
    if (!active.load()) {
        return;
    }
    QM_LOG_INFO("RecordingEngine: cancelling recording (will delete file)");
    sentry::addBreadcrumb("recording", "cancelled: " + takeFile.getFileName().toStdString());
    cancelRequested.store(true);
    active.store(false);
    signalThreadShouldExit();
    notify();
    stopThread(kCancelWaitMs);
}

TakeResult RecordingEngine::lastTake() const
{
    const std::lock_guard hold(resultMutex);
    return result;
}

void RecordingEngine::noteResult(TakeResult ending)
{
    const std::lock_guard hold(resultMutex);
    result = std::move(ending);
}

// An early end: no file holds the take.
void RecordingEngine::endWithoutFile(const std::string& why)
{
    noteResult({TakeResult::Ending::notWritten, {}, why});
    active.store(false);
}

void RecordingEngine::run()
{
    try {
        recordTake();
    } catch (const abi::__forced_unwind&) {
        active.store(false);
        throw; // the thread is being cancelled: the unwinding must go on
    } catch (const std::exception& error) {
        sentry::captureException("RecordingEngine::run", error.what());
        QM_LOG_ERROR("RecordingEngine: thread exiting on exception: {}", error.what());
        endWithoutFile(std::string("the recorder failed: ") + error.what());
    } catch (...) {
        sentry::captureException("RecordingEngine::run", "non-std exception");
        QM_LOG_ERROR("RecordingEngine: thread exiting on unknown exception");
        endWithoutFile("the recorder failed");
    }
    updater.triggerAsyncUpdate(); // the application looks again: the take may have ended by itself
}

bool RecordingEngine::attachRing(SharedRingMapping& mapping, Clock::time_point threadStart)
{
    int lastError = 0;
    for (;;) {
        SharedRingMapping::Failure failure;
        mapping = SharedRingMapping::open(options.ring, &failure);
        if (mapping && mapping.layoutMatches()) {
            const std::int64_t waited = millisecondsSince(threadStart);
            if (waited >= kSlowAttachMs) {
                QM_LOG_INFO("RecordingEngine: shared memory appeared after {} ms", waited);
            }
            return true;
        }
        lastError = mapping ? EPROTO : failure.error; // a ring of another layout is no ring to read
        mapping.reset();
        const std::int64_t waited = millisecondsSince(threadStart);
        if (threadShouldExit() || !active.load()) {
            QM_LOG_INFO("RecordingEngine: cancelled while waiting for shared memory ({} ms)", waited);
            return false;
        }
        if (waited >= options.attachWait.count()) {
            const std::string text = "Failed to open shared memory for recording after " + std::to_string(waited) +
                                     " ms (errno=" + std::to_string(lastError) + " " + errorText(lastError) + ")";
            QM_LOG_ERROR("RecordingEngine: {}", text);
            sentry::captureException("RecordingError", text);
            return false;
        }
        wait(kAttachRetryMs);
    }
}

std::uint32_t RecordingEngine::sourceRateFor(const SharedAudioBuffer& ring)
{
    const std::uint32_t baseline = ackBaseline.load();
    std::optional<std::uint32_t> acknowledged;
    const auto tries = options.ackWait.count() / kPassWaitMs;
    for (std::int64_t i = 0; i < tries && !threadShouldExit(); ++i) {
        acknowledged = startAcknowledgedRate(state, baseline);
        if (acknowledged) {
            break;
        }
        wait(kPassWaitMs);
    }
    if (acknowledged && *acknowledged != 0) {
        return *acknowledged;
    }
    const std::uint32_t ringRate = ringFormat(ring).sampleRate;
    const std::uint32_t rate = ringRate != 0 ? ringRate : takeSampleRate;
    QM_LOG_INFO("RecordingEngine: no StartCapture ack within {} ms \u2014 falling back to ring/requested rate ({} Hz)",
                options.ackWait.count(), rate);
    return rate;
}

bool RecordingEngine::watchService(RingLossWatch& watch, std::uint32_t heartbeat)
{
    const bool wasQuiet = watch.quiet();
    const bool lost = watch.lost(heartbeat, options.clock());
    if (lost) {
        QM_LOG_WARN("RecordingEngine: the capture service is gone (its ring is quiet and no longer published); "
                    "ending the take with everything recorded up to then");
    } else if (watch.quiet() && !wasQuiet) {
        QM_LOG_WARN("RecordingEngine: no heartbeat from the capture service; the take waits on its ring");
    } else if (wasQuiet && !watch.quiet()) {
        QM_LOG_INFO("RecordingEngine: the capture service's heartbeat is back; the take goes on");
    }
    return lost;
}

void RecordingEngine::tellServiceLost(const juce::File& file)
{
    sentry::addBreadcrumb("recording", "ended: the capture service stopped");
    if (options.tellUser) {
        options.tellUser("Recording stopped",
                         "The Quavermint background service stopped while you were recording. Everything recorded "
                         "up to then is saved in \"" + file.getFileName().toStdString() + "\".");
    }
}

void RecordingEngine::tellWriteFailed(const juce::File& file, int error)
{
    sentry::addBreadcrumb("recording", "ended: the take's file could not be written");
    if (options.tellUser) {
        options.tellUser("Recording stopped",
                         "Quavermint could not keep writing the recording (" + errorText(error)
                             + "), so it stopped. Everything recorded up to then is saved in \""
                             + path(file) + "\".");
    }
}

void RecordingEngine::publishProgress(double elapsedSeconds, std::uint64_t fileBytes)
{
    {
        const juce::ScopedLock hold(state.lock);
        state.recording = true;
        state.elapsedSeconds = elapsedSeconds;
        state.fileSizeBytes = fileBytes;
    }
    updater.triggerAsyncUpdate();
}

void RecordingEngine::recordTake()
{
    const auto threadStart = Clock::now();

    // 1. The ring.
    SharedRingMapping mapping;
    if (!attachRing(mapping, threadStart)) {
        endWithoutFile("the capture service's shared memory could not be opened");
        return;
    }
    SharedAudioBuffer& ring = *mapping;

    // 2. A reader slot of our own.
    RingReader reader = claimReaderSlot(ring, ringStampNow());
    if (!reader.holdsSlot()) {
        QM_LOG_ERROR("RecordingEngine: no free consumer slot (pool full)");
        sentry::captureException("RecordingError", "consumer slot pool full");
        endWithoutFile("no free reader slot in the capture service's shared memory");
        return;
    }
    SlotHold slot(ring, reader);

    // 3. The capture's rate, 4. its channels.
    const std::uint32_t sourceRate = sourceRateFor(ring);
    std::uint32_t ringChannels = ringFormat(ring).channels;
    if (ringChannels != takeChannels) {
        QM_LOG_INFO("RecordingEngine: shm is {} ch but recording {} ch \u2014 converting", ringChannels, takeChannels);
    }

    // 5. The resampler.
    AudioResampler resampler;
    const bool resampling = sourceRate != takeSampleRate;
    if (resampling) {
        if (!resampler.init(sourceRate, takeSampleRate, takeChannels)) {
            QM_LOG_ERROR("RecordingEngine: failed to init resampler ({}\u2192{})", sourceRate, takeSampleRate);
            endWithoutFile("no resampler from " + std::to_string(sourceRate) + " Hz to "
                           + std::to_string(takeSampleRate) + " Hz");
            return;
        }
        QM_LOG_INFO("RecordingEngine: resampling {}\u2192{} Hz", sourceRate, takeSampleRate);
    }

    // 6. The file.
    WavWriter writer;
    if (!writer.open(takeFile, takeSampleRate, takeChannels, takeBitDepth)) {
        const int error = writer.failureErrno();
        const std::string text = errorText(error);
        const std::string detail = "errno=" + std::to_string(error) + " (" + text + ")" +
                                   ", reason=" + writer.failureReason().toStdString() +
                                   ", parentExists=" + (writer.parentExists() ? "yes" : "no") +
                                   ", parentWritable=" + (writer.parentWritable() ? "yes" : "no");
        QM_LOG_ERROR("RecordingEngine: failed to open WAV file: {} ({})", path(takeFile), detail);
        sentry::captureException("RecordingError: WAV open failed (" + text + ")", detail + " path=" + path(takeFile));
        endWithoutFile("could not create " + path(takeFile) + ": " + writer.failureReason().toStdString());
        return;
    }
    if (writer.file() != takeFile) {
        QM_LOG_INFO("RecordingEngine: {} is taken; the take goes to {}", path(takeFile), path(writer.file()));
    }

    // 7. Buffers, 8. the clock and the census.
    TakeBuffers buffers(takeChannels, resampling ? resampler.outputFramesFor(kReadFrames) : kReadFrames);
    const auto takeStart = options.clock();
    // Asked for once, on the census thread: reaching an absent sound server may take a while.
    std::shared_ptr<const hal::ISoundServer> censusServer; // the census thread's; read after it is joined
    bool censusServerAsked = false;
    PlaybackCensus census(
        [&]() -> std::optional<AudioProcessSnapshot> {
            if (!censusServerAsked) {
                censusServerAsked = true;
                censusServer = soundServer ? soundServer() : nullptr;
            }
            if (censusServer == nullptr) {
                return std::nullopt;
            }
            return snapshotAudioProcesses(*censusServer);
        },
        options.censusInterval);
    census.start();

    // 9. Record, then drain.
    TakeDrain drain(options.drainTimeoutMs);
    bool restartedWhileDraining = false;
    bool slotLost = false;
    RingLossWatch lossWatch([&] { return SharedRingMapping::identityOf(options.ring) == mapping.identity(); });
    bool serviceLost = false;
    auto lastCheckpoint = takeStart;
    for (bool first = true;; first = false) {
        if (!first) {
            wait(kPassWaitMs);
        }
        if (threadShouldExit() || !active.load()) {
            break;
        }
        if (!stampReaderSlot(ring, reader, ringStampNow()) && !slotLost) {
            slotLost = true;
            QM_LOG_WARN("RecordingEngine: another reader took over the take's ring slot; no further audio reaches it");
        }

        const bool draining = drainRequested.load();
        const std::uint64_t target = stopTargetPos.load();
        const std::optional<std::uint64_t> localPos =
            draining && target != kUnknownStopTarget ? std::optional<std::uint64_t>(target) : std::nullopt;
        const std::uint64_t finalPos = loadFinalWritePos(ring);
        std::uint64_t limit = kNoReadLimit;
        if (draining) {
            limit = finalPos != 0 ? finalPos : localPos.value_or(kNoReadLimit);
        }

        const RingFormat format = ringFormat(ring);
        if (format.channels != ringChannels) {
            QM_LOG_INFO("RecordingEngine: the capture now has {} ch; converting to {} ch", format.channels,
                        takeChannels);
            ringChannels = format.channels;
        }
        const RingRead read = readSharedAudioBuffer(
            ring, reader,
            std::as_writable_bytes(std::span<float>(buffers.ring.data(), std::size_t{kReadFrames} * ringChannels)),
            format.frameBytes(), limit);
        restartedWhileDraining = restartedWhileDraining || (draining && read.restarted);

        if (read.bytes > 0 && !restartedWhileDraining) {
            const std::size_t frames = read.bytes / format.frameBytes();
            const float* takeFrames = buffers.ring.data();
            if (ringChannels != takeChannels) {
                convertChannels(buffers.ring.data(), frames, ringChannels, buffers.converted.data(), takeChannels);
                takeFrames = buffers.converted.data();
            }
            if (resampling) {
                const auto capacity = static_cast<std::uint32_t>(buffers.resampled.size() / takeChannels);
                const std::uint32_t produced = resampler.process(takeFrames, static_cast<std::uint32_t>(frames),
                                                                 buffers.resampled.data(), capacity);
                writer.writeFloat(buffers.resampled.data(), std::size_t{produced} * takeChannels);
            } else {
                writer.writeFloat(takeFrames, frames * takeChannels);
            }
        }
        const auto passTime = options.clock();
        if (passTime - lastCheckpoint >= options.checkpointInterval) {
            lastCheckpoint = passTime;
            writer.checkpoint(); // a killed application leaves a take that plays up to here
        }
        if (writer.writeFailed()) {
            QM_LOG_ERROR("RecordingEngine: writing {} failed ({}); ending the take with what reached the file",
                         path(writer.file()), errorText(writer.writeErrno()));
            break;
        }
        publishProgress(secondsBetween(takeStart, passTime),
                        std::uint64_t{writer.dataBytes()} + WavWriter::kHeaderBytes);

        if (watchService(lossWatch, loadHeartbeat(ring)) && read.bytes == 0) {
            serviceLost = true; // everything the dead service wrote has been read
            break;
        }

        if (draining) {
            const std::int64_t now = millisecondsSince(takeStart, options.clock());
            if (const std::optional<DrainEnd> end =
                    drain.check(now, reader.cursor, finalPos, localPos, restartedWhileDraining)) {
                const std::string localText = localPos ? std::to_string(*localPos) : "unknown";
                if (*end == DrainEnd::timeout) {
                    QM_LOG_WARN("RecordingEngine: drain safety timeout after {} ms (readPos={}, finalPos={}, "
                                "localPos={}) \u2014 closing anyway",
                                drain.timeout() - 1, reader.cursor, finalPos, localText);
                }
                QM_LOG_INFO("RecordingEngine: drain complete via {} (readPos={}, finalPos={}, localPos={}, "
                            "elapsed={}ms)",
                            drainEndName(*end), reader.cursor, finalPos, localText, drain.elapsedMs(now));
                break;
            }
        }
    }

    // 11. Finish.
    const bool cancelled = cancelRequested.load();
    if (resampling && !cancelled && !writer.writeFailed()) {
        // The converter holds back the last few milliseconds of the take until told it ended.
        const auto capacity = static_cast<std::uint32_t>(buffers.resampled.size() / takeChannels);
        while (const std::uint32_t produced = resampler.flush(buffers.resampled.data(), capacity)) {
            writer.writeFloat(buffers.resampled.data(), std::size_t{produced} * takeChannels);
        }
    }
    writer.close();
    const bool cutShort = writer.writeFailed();
    if (cutShort) {
        const std::string detail =
            "wrote " + std::to_string(writer.dataBytes()) + " bytes before failing, path=" + path(writer.file());
        QM_LOG_ERROR("RecordingEngine: the take was not written completely; {}", detail);
        sentry::captureException("RecordingWriteFailed", detail);
    }
    slot.release();
    mapping.reset();
    census.stop();
    const CensusCounts counts = census.counts();

    if (cutShort && !cancelled) {
        tellWriteFailed(writer.file(), writer.writeErrno());
    } else if (serviceLost && !cancelled) {
        tellServiceLost(writer.file());
    }
    if (cancelled && writer.file().exists() && !writer.file().deleteFile()) {
        QM_LOG_WARN("RecordingEngine: failed to delete cancelled WAV at {}", path(writer.file()));
    }

    TakeOutcome outcome;
    outcome.dataBytes = writer.dataBytes();
    outcome.durationSeconds = secondsBetween(takeStart, options.clock());
    outcome.peakDb = peakDbfs(writer.peak());
    outcome.cancelled = cancelled;
    const bool silent = isSilentTake(outcome);
    bool levelCompensation = false;
    {
        const juce::ScopedLock hold(state.lock);
        state.recording = false;
        state.elapsedSeconds = 0.0;
        state.fileSizeBytes = 0;
        state.lastTakeSilent = silent;
        state.lastTakePeakDb = outcome.peakDb;
        if (!cancelled) {
            state.lastRecordingFile = writer.file();
        }
        levelCompensation = state.levelCompensation;
    }
    QM_LOG_INFO("RecordingEngine: {}, duration={:.1f}s size={} bytes", cancelled ? "cancelled" : "stopped",
                outcome.durationSeconds, outcome.dataBytes + WavWriter::kHeaderBytes);
    sentry::addBreadcrumb("recording", cancelled ? "cancelled" : "stopped");

    if (!cancelled) {
        sentry::Tags censusTags;
        appendCensusTags(counts, censusServer.get(), levelCompensation, censusTags);
        sentry::Tags sourceTags;
        appendSourceTags(sourceTags);
        for (const TakeFunnelEvent& event : takeFunnelEvents(outcome, censusTags, sourceTags)) {
            const bool digitalSilence =
                !event.tags.empty() && event.tags.front().second == "digital_silence";
            if (digitalSilence) {
                QM_LOG_WARN("RecordingEngine: take is silent (peak {:.1f} dBFS over {:.1f}s) \u2014 capture ran but no "
                            "audio flowed. Playback census: {}/{} scans had non-excluded audio, apps=[{}], "
                            "excluded=[{}]",
                            outcome.peakDb, outcome.durationSeconds, counts.scansWithAudio, counts.scans,
                            joinForTag(counts.playingApps, "unrecognised"), joinForTag(counts.excludedTools, "none"));
            }
            if (event.withLogs) {
                sentry::captureFunnelEventWithLogs(event.name, event.tags);
            } else {
                sentry::captureFunnelEvent(event.name, event.tags);
            }
        }
        if (!silent) {
            QM_LOG_INFO("RecordingEngine: peak {:.1f} dBFS", outcome.peakDb);
        }
    }
    if (cancelled) {
        noteResult({TakeResult::Ending::notWritten, {}, "the take was discarded"});
    } else if (cutShort) {
        noteResult({TakeResult::Ending::cutShort, writer.file(),
                    "writing the take failed: " + errorText(writer.writeErrno())});
    } else {
        noteResult({TakeResult::Ending::written, writer.file(), {}});
    }
    updater.triggerAsyncUpdate();
    active.store(false);
}

} // namespace quavermint
