/*
 * Runs one capture at a time and shares it between clients. The first request builds a pipeline
 * that writes into the ring, and later ones join if they ask for the same source. The capture ends
 * when its last consumer leaves, the pipeline reports an error or every chosen app is gone.
 * startNew() records the running state only after the pipeline has started, and doStop() is the
 * one way back to idle. The mutex guards the echo canceller and mixer pointers, through which
 * settings reach a running capture.
 */
#include "service/engine/CaptureEngine.h"

#include "service/SharedMemorySink.h"
#include "service/engine/AuthorizerProbeTools.h"
#include "service/engine/CapturePipelineBuilder.h"
#include "service/engine/CaptureStopText.h"
#include "service/engine/DefaultOutputSampleRate.h"
#include "service/engine/MicCapturePipelineBuilder.h"
#include "service/engine/MissingAppsText.h"
#include "service/engine/PidSet.h"
#include "core/ipc/CaptureStatus.h"
#include "core/ipc/Notifications.h"
#include "core/ipc/TextField.h"
#include "core/log/Log.h"
#include "core/pipeline/QuavermintError.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>

namespace quavermint {

namespace {

using ipc::CaptureStatus;

constexpr std::uint32_t kDefaultChannels = 2;
// What every reader of the ring can follow (readers clamp the header to these).
constexpr std::uint32_t kMostChannels = 16;
constexpr std::uint32_t kLowestRate = 8000;
constexpr std::uint32_t kHighestRate = 384000;

constexpr const char* kDifferentSourceText = "A recording of a different source is already running";
constexpr const char* kNoAppsText = "None of the selected apps are running, so nothing was recorded. Start the app "
                                    "you want to record, then choose it again.";
constexpr const char* kAppGoneText = "One of the selected apps is no longer running, so nothing was recorded. Reopen "
                                     "it, or deselect it, then try again.";
constexpr const char* kOwnHostText = "One of the selected apps is running Quavermint itself, so recording it would "
                                     "capture its own output as a feedback loop. Nothing was recorded - deselect it "
                                     "and try again.";
constexpr const char* kUnsupportedFormatText = "The requested audio format cannot be recorded";

constexpr std::size_t kStopTextBytes = 191;

// The rest of the reply stays zeroed, so a refusal carries no format and no ring name.
ipc::StartCaptureReplyPayload replyWith(CaptureStatus status, const std::string& message)
{
    ipc::StartCaptureReplyPayload reply{};
    reply.status = static_cast<std::uint32_t>(status);
    ipc::writeTextField(reply.message, message);
    return reply;
}

// A gain of 0.5 gives about -6 dB. Zero has no finite logarithm and is shown as minus infinity.
double decibels(float gain) { return gain > 0.0f ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity(); }

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t pid)
{
    return std::find(list.begin(), list.end(), pid) != list.end();
}

} // namespace

// The error descriptor is non-blocking, so takeWakeEvents() returns at once when no error was
// signalled.
CaptureEngine::CaptureEngine(SharedAudioBuffer* ring, Environment environmentIn)
    : ring(ring),
      environment(std::move(environmentIn)),
      errorWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      exitWatch(environment.openProcessHandle ? environment.openProcessHandle
                                              : [](std::uint32_t) { return -1; }),
      wakeSet(::epoll_create1(EPOLL_CLOEXEC))
{
    // An epoll descriptor is itself readable while one of its members is, so a single descriptor
    // can stand for both pipeline errors and app exits. A descriptor that could not be opened is
    // left out.
    for (const int fd : {errorWake.get(), exitWatch.descriptor()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (fd >= 0 && wakeSet) {
            ::epoll_ctl(wakeSet.get(), EPOLL_CTL_ADD, fd, &event);
        }
    }
    if (!environment.defaultOutputRate) {
        auto services = environment.audioServices;
        // The lambda keeps its own copy of the services function and asks again at each call, so a
        // sound server that appears later is found.
        environment.defaultOutputRate = [services]() -> std::uint32_t {
            try {
                const SystemAudioServices found = services();
                return found.server ? quavermint::defaultOutputSampleRate(*found.server) : 0;
            } catch (const std::exception&) {
                return 0; // no sound server: no default output either
            }
        };
    }
    if (!environment.probeTools) {
        auto services = environment.audioServices;
        environment.probeTools = std::make_shared<AuthorizerProbeTools>([services] { return services().server; });
    }
    if (!environment.processState) {
        environment.processState = [](std::uint32_t pid) { return quavermint::processState(pid); };
    }
    // Made last, because it is given the probe tools that may only just have been filled in above.
    evidence = std::make_unique<PermissionEvidence>(environment.appSupportDir, *environment.probeTools,
                                                    environment.clock);
}

CaptureEngine::~CaptureEngine()
{
    // Joined before any member is destroyed, since the probe works through the tools the
    // environment holds.
    evidence->joinProbeThread();
    std::lock_guard lock(mutex);
    echoCanceller.reset();
    mixer.reset();
}

ipc::StartCaptureReplyPayload CaptureEngine::startCapture(const CaptureRequest& request)
{
    // The limits below apply to the resolved rate and channel count, not to the raw request: zero
    // channels become 2 and pass.
    const std::uint32_t rate = resolveCaptureRate(request.sampleRate, environment.defaultOutputRate);
    const std::uint32_t channels = request.channels == 0 ? kDefaultChannels : request.channels;
    if (channels > kMostChannels || rate < kLowestRate || rate > kHighestRate) {
        QM_LOG_ERROR("CaptureEngine: client fd={} asked for {} Hz with {} channel(s) - refusing, no reader can "
                     "follow that format",
                     request.clientId, rate, channels);
        return replyWith(CaptureStatus::InvalidFormat, kUnsupportedFormatText);
    }
    // An input request wins over chosen apps; its app list is then neither checked nor used.
    const bool chosenEffective = request.chosen && !request.input;
    if (chosenEffective) {
        // This runs ahead of a join too, so a request that names an app no longer running is
        // refused even while a matching capture runs. A status of zero means no objection.
        if (auto refusal = validateChosenApps(request); refusal.status != 0) {
            return refusal;
        }
    }
    if (capturing) {
        return join(request, rate, channels);
    }
    return startNew(request, rate, channels, chosenEffective);
}

ipc::StartCaptureReplyPayload CaptureEngine::validateChosenApps(const CaptureRequest& request) const
{
    if (request.chosenPids.empty()) {
        QM_LOG_ERROR("ChosenApps: no applications resolved - refusing to capture (a system-wide recording is not "
                     "what was asked for)");
        return replyWith(CaptureStatus::InvalidRequest, kNoAppsText);
    }
    // One missing app refuses the whole request. This loop finishes before the host chain is
    // looked at, so a missing app is the reason given when both apply.
    for (const std::uint32_t pid : request.chosenPids) {
        if (environment.processState(pid) == ProcessState::gone) {
            QM_LOG_ERROR("ChosenApps: PID {} is not running - refusing", pid);
            return replyWith(CaptureStatus::InvalidRequest, kAppGoneText);
        }
    }
    for (const std::uint32_t pid : request.chosenPids) {
        if (!contains(request.excludePids, pid)) {
            continue;
        }
        // With protection off the app is let through with a warning, and the loop goes on to the
        // remaining ones.
        if (feedbackProtection) {
            QM_LOG_ERROR("ChosenApps: PID {} is in this client's own host chain - refusing, capturing it would feed "
                         "our own output back into the recording",
                         pid);
            return replyWith(CaptureStatus::InvalidRequest, kOwnHostText);
        }
        QM_LOG_WARN("ChosenApps: PID {} is in this client's own host chain and Feedback Protection is disabled - "
                    "proceeding, expect a feedback loop",
                    pid);
    }
    return {};
}

std::string CaptureEngine::describe(bool input, bool chosen)
{
    if (input) {
        return "an input device";
    }
    return chosen ? "chosen apps" : "the system mix";
}

// Empty when the request may join the running capture; else the reason (already logged).
std::string CaptureEngine::refusalFor(const CaptureRequest& request, bool chosenEffective) const
{
    const std::string asked = describe(request.input, chosenEffective);
    const std::string running = describe(inputMode, chosenApps);
    const auto wrongAudio = [&] {
        QM_LOG_ERROR("CaptureEngine: client fd={} asked for {} but a capture of {} is already running - refusing to "
                     "hand it the wrong audio",
                     request.clientId, asked, running);
        return std::string(kDifferentSourceText);
    };
    // mixInput is false during an input capture, so a mix request is turned away here. A plain
    // system request passes this test and is refused by the next one.
    if (!request.input && mixInput != request.mix) {
        QM_LOG_ERROR("CaptureEngine: client fd={} asked for {} an input but the running capture is {} one - refusing "
                     "to hand it the wrong audio",
                     request.clientId, request.mix ? "with" : "without", mixInput ? "with" : "without");
        return kDifferentSourceText;
    }
    if (inputMode != request.input) {
        return wrongAudio();
    }
    // This compares the ids as requested, not the device that was bound: an empty id and the
    // explicit id of the default input do not match. Requests that use no input skip the test.
    if ((request.mix || request.input) && request.inputUid != inputUid) {
        return wrongAudio();
    }
    if (chosenApps != chosenEffective) {
        return wrongAudio();
    }
    if (chosenApps && !samePidSet(request.chosenPids, chosenPids)) {
        return wrongAudio();
    }
    // Gains, excluded pids and the format are not compared, so a joining client gets the capture
    // as the first client set it up.
    return {};
}

ipc::StartCaptureReplyPayload CaptureEngine::join(const CaptureRequest& request, std::uint32_t rate,
                                                  std::uint32_t channels)
{
    const bool chosenEffective = request.chosen && !request.input;
    if (const std::string refusal = refusalFor(request, chosenEffective); !refusal.empty()) {
        return replyWith(CaptureStatus::InvalidRequest, refusal);
    }
    // However often a client starts, one stopCapture() takes it out again, because the id is what
    // gets erased.
    consumers.insert(request.clientId);
    // Another format is no reason to refuse. The reply carries the actual one, and the client has
    // to follow it.
    if (rate == sourceRate && channels == sourceChannels) {
        QM_LOG_INFO("CaptureEngine: client fd={} joined existing capture (rate={} ch={}, consumers={})",
                    request.clientId, rate, channels, consumers.size());
    } else {
        QM_LOG_INFO("CaptureEngine: client fd={} joined at different format (requested={}Hz/{}ch, actual={}Hz/{}ch, "
                    "consumers={})",
                    request.clientId, rate, channels, sourceRate, sourceChannels, consumers.size());
    }
    return runningCaptureReply();
}

ipc::StartCaptureReplyPayload CaptureEngine::runningCaptureReply() const
{
    ipc::StartCaptureReplyPayload reply{};
    reply.status = static_cast<std::uint32_t>(CaptureStatus::Ok);
    // The output format is the one published to the ring; the source format can differ from it
    // when the pipeline resamples.
    reply.actualRate = outputRate;
    reply.actualChannels = outputChannels;
    reply.resampling = resampling ? 1 : 0;
    ipc::writeTextField(reply.shmName, environment.ringName);
    return reply;
}

ipc::StartCaptureReplyPayload CaptureEngine::startNew(const CaptureRequest& request, std::uint32_t rate,
                                                      std::uint32_t channels, bool chosenEffective)
{
    QM_LOG_INFO("CaptureEngine: startCapture (rate={} ch={} clientFd={})", rate, channels, request.clientId);
    // The ring is reset before the new sink exists, so no sample of this capture can be lost to
    // the reset.
    resetSharedAudioBufferForCapture(*ring);

    auto condition = std::make_shared<std::condition_variable>();
    auto pipelineMutex = std::make_shared<std::mutex>();
    const AudioDescription format = AudioDescription::pcm(rate, channels, request.bitsPerSample, request.sampleFormat);

    // The evidence is told and both counters go back to zero before anything can deliver, so the
    // counts belong to this capture alone.
    evidence->beginCapture();
    buffersDelivered = 0;
    signalBuffers = 0;
    auto sink = std::make_shared<SharedMemorySink>(ring, channels, &buffersDelivered, &signalBuffers, &peakLeft,
                                                   &peakRight);

    std::vector<std::uint32_t> excludes;
    // With protection off the list stays empty, and the pids the client sent only show up in the
    // log.
    if (feedbackProtection) {
        excludes = request.excludePids;
    } else if (!request.excludePids.empty()) {
        QM_LOG_INFO("FP: disabled by tray — ignoring {} exclude PID(s)", request.excludePids.size());
    }
    if (!levelCompensation) {
        QM_LOG_INFO("Level-comp: disabled by tray — capturing without multi-channel attenuation compensation");
    }

    // Declared outside the try block so that the handlers can stop a pipeline that was built but
    // failed in start().
    std::shared_ptr<MediaPipeline> built;
    // Both formats begin as the requested one; an input capture leaves them so, and the other
    // paths replace what differs.
    AudioDescription sourceFormat = format;
    AudioDescription outputFormat = format;
    bool converts = false;
    std::vector<std::uint32_t> missing;
    std::shared_ptr<EchoCancellerTransform> builtCanceller;
    std::shared_ptr<TimeAlignedMixerTransform> builtMixer;
    // No running state is set inside this block, so an exception leaves capturing false and the
    // next request starts afresh.
    try {
        const SystemAudioServices services = environment.audioServices();
        if (request.input) {
            MicCapturePipeline mic =
                buildMicCapturePipeline(services, sink, format, request.inputUid, condition, pipelineMutex);
            built = mic.pipeline;
            converts = mic.resampling;
            // The bound device can differ from the requested one, and the log says so. The engine
            // goes on remembering the requested id, which is what later joins are compared with.
            const std::string boundUid = mic.microphone ? mic.microphone->deviceUid() : std::string();
            QM_LOG_INFO("CaptureEngine: input {} ({}){}", mic.microphone ? mic.microphone->deviceName() : "", boundUid,
                        !request.inputUid.empty() && boundUid != request.inputUid
                            ? " - the chosen device is not available, using the default input"
                            : "");
        } else if (request.mix) {
            CombinedCapturePipeline combined = buildCombinedCapturePipeline(
                services, sink, format, request.inputUid, condition, pipelineMutex, 1.0f, inputGain.load(), excludes,
                levelCompensation, chosenEffective, request.chosenPids, request.gains);
            built = combined.pipeline;
            sourceFormat = combined.systemFormat;
            converts = combined.systemResampled || combined.microphoneResampled;
            missing = combined.missingPids;
            // Milliseconds times 10000 gives steps of 100 ns, so 2.5 ms becomes 25000. A zero
            // offset leaves the follower untouched.
            if (inputOffsetMs != 0.0 && combined.clockFollower) {
                combined.clockFollower->setInputOffset(std::llround(inputOffsetMs * 10000.0));
                QM_LOG_INFO("CaptureEngine: input moved {:+.1f}ms by the user's setting", inputOffsetMs);
            }
            if (combined.echoCanceller) {
                // The canceller is not yet reachable through setEchoCancellationEnabled(), so it
                // gets the current setting here.
                combined.echoCanceller->setEnabled(echoCancellation.load());
            }
            builtCanceller = combined.echoCanceller;
            builtMixer = combined.mixer;
            if (inputGain.load() < 1.0f) {
                QM_LOG_INFO("CaptureEngine: input level {:.1f} dB", decibels(inputGain.load()));
            }
            QM_LOG_INFO("CaptureEngine: echo cancellation {}",
                        !EchoCancellerTransform::isAvailable() ? "not in this build"
                                                               : (echoCancellation.load() ? "on" : "off"));
            QM_LOG_INFO("CaptureEngine: {} + input {} ({})", chosenEffective ? "chosen apps" : "system audio",
                        combined.microphone ? combined.microphone->deviceName() : "",
                        combined.microphone ? combined.microphone->deviceUid() : "");
        } else {
            CapturePipeline tap = buildCapturePipeline(services, sink, format, condition, pipelineMutex, excludes,
                                                       levelCompensation, chosenEffective, request.chosenPids,
                                                       request.gains, std::string());
            built = tap.pipeline;
            sourceFormat = tap.sourceFormat;
            // This is the only path that can end up with an output format other than the requested
            // one, which is why the format is published after the build.
            outputFormat = tap.outputFormat;
            converts = tap.resampling;
            missing = tap.missingPids;
        }
        // Readers take the ring's format from the first buffer on: publish it before any is written.
        publishSharedAudioFormat(*ring, outputFormat.sampleRate, outputFormat.channels);
        // Set before the start, so that an error in the very first buffers can already wake the
        // loop.
        built->setErrorWakeDescriptor(errorWake.get());
        built->start();
    } catch (const PermissionError& e) {
        // Handled apart from the general case so that the client can tell a refused permission
        // from a broken pipeline.
        abandon(built);
        QM_LOG_ERROR("Permission denied: {}", e.what());
        lastError = e.what();
        return replyWith(CaptureStatus::PermissionDenied, lastError);
    } catch (const std::exception& e) {
        abandon(built);
        QM_LOG_ERROR("Pipeline error: {}", e.what());
        lastError = e.what();
        return replyWith(CaptureStatus::PipelineError, lastError);
    }

    {
        // From here on the setters can reach the canceller and the mixer. Both are null unless
        // this is a mix, and the setters then only store their value.
        std::lock_guard lock(mutex);
        echoCanceller = builtCanceller;
        mixer = builtMixer;
    }
    pipeline = built;
    capturing = true;
    consumers = {request.clientId};
    sourceRate = request.input ? rate : sourceFormat.sampleRate;
    sourceChannels = request.input ? channels : sourceFormat.channels;
    outputRate = outputFormat.sampleRate;
    outputChannels = outputFormat.channels;
    resampling = converts;
    lastError.clear();
    // Exclusions are reported only for a capture without chosen apps or an input device. With
    // chosen apps the status shows 0, even if the client sent three pids.
    const bool recordsExclusions = !chosenEffective && !request.input && feedbackProtection;
    excludedPidCount = recordsExclusions ? static_cast<std::uint32_t>(request.excludePids.size()) : 0;
    excludedHost = recordsExclusions ? request.hostName : std::string();
    chosenApps = chosenEffective;
    chosenPids = request.chosenPids;
    inputMode = request.input;
    mixInput = request.mix && !request.input;
    inputUid = request.inputUid;
    exitedPids.clear();
    // Must follow the assignments above, because it reads chosenApps and chosenPids.
    watchChosenApps();
    QM_LOG_INFO("Capture started (captured={}Hz, output={}Hz, resampler={}, consumers={})", sourceRate, outputRate,
                resampling, consumers.size());

    ipc::StartCaptureReplyPayload reply = runningCaptureReply();
    // Some chosen apps may be missing without failing the start: the status stays Ok and the
    // message names what is not recorded.
    if (chosenEffective && !missing.empty()) {
        const std::string text = missingAppsText(missing, chosenPids.size());
        QM_LOG_WARN("ChosenApps: {}", text);
        ipc::writeTextField(reply.message, text);
    }
    return reply;
}

// A build or start that failed: stop what already runs and leave the ring idle.
void CaptureEngine::abandon(const std::shared_ptr<MediaPipeline>& built)
{
    // Null when the builder itself threw. An exception from stop() is only logged, so the client
    // still hears about the first failure.
    if (built) {
        try {
            built->stop();
        } catch (const std::exception& e) {
            QM_LOG_ERROR("CaptureEngine: stopping a pipeline that failed to start threw: {}", e.what());
        }
    }
    publishSharedAudioFormat(*ring, 0, 0);
}

std::uint32_t CaptureEngine::stopCapture(int clientId)
{
    if (!capturing) {
        return static_cast<std::uint32_t>(CaptureStatus::NotCapturing);
    }
    // The id is not checked: a client that is no consumer gets Ok and changes nothing. It cannot
    // end the capture either, since a running capture has at least one consumer left.
    consumers.erase(clientId);
    QM_LOG_INFO("CaptureEngine: client fd={} left capture (consumers={})", clientId, consumers.size());
    if (consumers.empty()) {
        doStop();
    }
    return static_cast<std::uint32_t>(CaptureStatus::Ok);
}

void CaptureEngine::onClientDisconnected(int clientId)
{
    // A client that never joined must not cause a warning or a stop, so the erase result decides.
    if (!capturing || consumers.erase(clientId) == 0) {
        return;
    }
    QM_LOG_WARN("Capture consumer disconnected (fd={}, remaining={})", clientId, consumers.size());
    if (consumers.empty()) {
        QM_LOG_INFO("Last consumer disconnected, stopping capture");
        doStop();
    }
}

void CaptureEngine::shutdown()
{
    // Runs even while idle, because the permission tone and probe may still be active without a
    // capture.
    doStop();
    evidence->joinProbeThread(); // asked to end by doStop: the service exits without a probe running
}

PermissionEvidence::CaptureView CaptureEngine::captureView() const
{
    // The view points at the live counters rather than copying them, so it must not outlive the
    // engine.
    return {capturing, inputMode, chosenApps, &buffersDelivered, &signalBuffers};
}

// The order matters: the pipeline stops before the final position is stored, the evidence is
// judged while the mode flags still describe the capture, and the ring is marked idle last.
// lastError is left alone, so the status can still show why the capture ended.
void CaptureEngine::doStop()
{
    QM_LOG_INFO("CaptureEngine: doStop");
    if (pipeline) {
        pipeline->stop();
        pipeline.reset();
    }
    {
        // The pipeline has stopped by now. The lock keeps a setter from using either pointer while
        // it is being dropped.
        std::lock_guard lock(mutex);
        echoCanceller.reset();
        mixer.reset();
    }
    const std::uint64_t finalPos = storeFinalWritePos(*ring);
    QM_LOG_INFO("CaptureEngine: doStop finalWritePos={}", finalPos);

    if (capturing) {
        // Needs inputMode and chosenApps as they were during the capture; both are cleared below.
        logDelivery();
        // Last evidence, the probe tone stopped and a running system-mix probe joined.
        evidence->endCapture(captureView());
    } else {
        // Shutdown while idle: the last capture's counters were judged when it stopped (and an
        // input capture's must never count as evidence). Only the tone and the probe are ended.
        evidence->endCapture({false, true, false, &buffersDelivered, &signalBuffers});
    }

    capturing = false;
    consumers.clear();
    peakLeft = 0.0f;
    peakRight = 0.0f;
    excludedPidCount = 0;
    excludedHost.clear();
    chosenApps = false;
    inputMode = false;
    mixInput = false;
    inputUid.clear();
    chosenPids.clear();
    exitedPids.clear();
    exitWatch.clear();
    endedPids.clear();
    publishSharedAudioFormat(*ring, 0, 0);
    QM_LOG_INFO("Capture stopped, idle");
}

// What the capture's sink saw, with the likely reason when it saw nothing.
void CaptureEngine::logDelivery() const
{
    const std::uint32_t buffers = buffersDelivered.load(std::memory_order_relaxed);
    const std::uint32_t signal = signalBuffers.load(std::memory_order_relaxed);
    const char* suffix = "";
    // An input that delivered no buffer at all gets no explanation. For a tap, zero buffers and
    // buffers without signal are told apart, because they point to different causes.
    if (inputMode) {
        if (buffers > 0 && signal == 0) {
            suffix = " (every buffer empty - no sound, or the microphone permission is missing)";
        }
    } else if (buffers == 0) {
        suffix = " (tap never fired - output device did not run)";
    } else if (signal == 0) {
        suffix = chosenApps ? " (every buffer empty - the chosen app(s) produced no audio; a blocked capture and a "
                              "silent app look identical here)"
                            : " (every buffer empty - nothing was playing, or capture is blocked)";
    }
    QM_LOG_INFO("CaptureEngine: {} delivered {} buffers, {} carried signal{}", inputMode ? "input" : "tap", buffers,
                signal, suffix);
}

StopNotice CaptureEngine::tick()
{
    if (!capturing) {
        return {};
    }
    // Errors are looked at before the apps, so the error's text is the one reported when both
    // happen in the same pass. The wake descriptor only shortens the sleep; the code itself is
    // read here.
    if (pipeline) {
        if (const int code = pipeline->firstErrorCode(); code != 0) {
            const auto errorCode = static_cast<std::uint32_t>(code);
            const std::string text = captureStopTextForErrorCode(errorCode);
            if (isHandledCaptureStopCode(errorCode)) {
                QM_LOG_WARN("Capture stopped (handled, code={}): {}", code, text);
            } else {
                QM_LOG_ERROR("Capture stopped by a pipeline error (code={})", code);
            }
            // Stored before the stop, which does not touch it; the next successful start clears
            // it.
            lastError = text;
            doStop();
            return {ipc::kCaptureStoppedCode, text.substr(0, kStopTextBytes), true};
        }
    }
    if (!chosenApps || chosenPids.empty()) {
        return {};
    }
    // Ended pids are collected for the rest of the capture, because the apps may exit in different
    // passes.
    for (const std::uint32_t pid : exitWatch.takeEnded()) {
        endedPids.insert(pid);
    }
    std::size_t gone = 0;
    for (const std::uint32_t pid : chosenPids) {
        // A pid that was seen to end stays gone, even if the system gives its number to a new
        // process.
        if (endedPids.count(pid) == 0 && environment.processState(pid) != ProcessState::gone) {
            continue;
        }
        ++gone;
        // The count starts anew each pass, while this set makes the warning appear once per app.
        if (exitedPids.insert(pid).second) {
            QM_LOG_WARN("ChosenApps: PID {} exited mid-capture ({} of {} chosen app(s) now gone)", pid, gone,
                        chosenPids.size());
        }
    }
    // With three chosen apps the capture goes on while one or two are gone, and stops at three.
    if (gone < chosenPids.size()) {
        return {};
    }
    QM_LOG_WARN("ChosenApps: every chosen app has exited - stopping the take");
    // Built before doStop(), which empties chosenPids and would leave a count of zero.
    const std::string text = chosenAppsGoneText(chosenPids.size());
    lastError = text;
    doStop();
    return {ipc::kCaptureStoppedCode, text.substr(0, kStopTextBytes), true};
}

void CaptureEngine::watchChosenApps()
{
    // Cleared for every kind of capture, so no pid of an earlier one can end this one.
    exitWatch.clear();
    endedPids.clear();
    if (!chosenApps) {
        return;
    }
    for (const std::uint32_t pid : chosenPids) {
        exitWatch.watch(pid); // a pid that cannot be watched is still asked after every pass
    }
}

void CaptureEngine::takeWakeEvents()
{
    std::uint64_t count = 0;
    if (errorWake) {
        // Reading an eventfd sets its count back to zero. Left unread, it would stay readable and
        // end every later sleep at once.
        [[maybe_unused]] const ssize_t got = ::read(errorWake.get(), &count, sizeof count);
    }
}

void CaptureEngine::tickPermissionProbe() { evidence->tickPermissionProbe(captureView()); }

ipc::StatusReplyPayload CaptureEngine::statusSnapshot()
{
    ipc::StatusReplyPayload status{};
    status.state = capturing ? 1 : 0;
    // While idle this is the default output's rate, or zero when there is none.
    status.sampleRate = capturing ? sourceRate : (environment.defaultOutputRate ? environment.defaultOutputRate() : 0);
    status.channels = sourceChannels;
    status.permissionOk = evidence->permissionOk() ? 1 : 0;
    status.framesCaptured = 0;
    ipc::writeTextField(status.lastError, lastError);
    status.peakLeft = peakLeft.load(std::memory_order_relaxed);
    status.peakRight = peakRight.load(std::memory_order_relaxed);
    status.excludedPidCount = excludedPidCount;
    ipc::writeTextField(status.excludedHost, excludedHost);
    return status;
}

void CaptureEngine::setEchoCancellationEnabled(bool on)
{
    // Stored first and without the lock, so that the next mix starts with it even if no canceller
    // exists now.
    echoCancellation = on;
    std::lock_guard lock(mutex);
    if (echoCanceller) {
        echoCanceller->setEnabled(on);
    }
}

void CaptureEngine::setInputGain(float gain)
{
    // std::clamp would let NaN through, so it is replaced by full level. Otherwise 1.5 becomes 1.0
    // and -0.2 becomes 0.0: the input can be lowered but not boosted.
    const float clamped = std::isnan(gain) ? 1.0f : std::clamp(gain, 0.0f, 1.0f);
    // An unchanged value ends here, so reloading a selection with the same gain neither takes the
    // lock nor adds a log line.
    if (inputGain.exchange(clamped) == clamped) {
        return;
    }
    std::lock_guard lock(mutex);
    if (mixer) {
        mixer->setInputGain(1, clamped);
        QM_LOG_INFO("CaptureEngine: input level -> {:.1f} dB", decibels(clamped));
    }
}

} // namespace quavermint
