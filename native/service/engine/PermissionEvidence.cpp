/*
 * Judges whether the service may capture audio from what its running captures deliver. Status
 * polls and the end of a capture bring in buffer and signal counters: enough signal is published
 * as a grant at once, while silence is first tested, by a probe tone in system captures or by a
 * system-mix measurement on a second thread for chosen apps. Every result goes through
 * publishGranted, observeDenial or reportUndecided, which send throttled telemetry and write the
 * log. A capture runs through beginCapture, its polls and then endCapture, while the verdict and
 * the denial count live on across captures.
 */
#include "service/engine/PermissionEvidence.h"

#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"
#include "core/util/PrivateFile.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

namespace quavermint {

namespace {

constexpr int kGrantedThrottleSeconds = 3600;
constexpr int kDenialThrottleSeconds = 600;
constexpr int kUndecidedThrottleSeconds = 1800;

std::string formatSeconds(double seconds) { return fmt::format("{:.2f}", seconds); }

const char* yesNo(bool value) { return value ? "yes" : "no"; }

} // namespace

// Within the initialisers, tools and now mean the parameters, not the members they shadow. An
// empty clock is replaced by steady_clock.
PermissionEvidence::PermissionEvidence(std::filesystem::path appSupportDir, PermissionProbeTools& tools, Clock now)
    : markerPath(std::move(appSupportDir) / kMarkerFileName), tools(tools),
      now(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    // The error_code overload does not throw; a failed lookup reads as no marker, so two denials
    // are then enough instead of three.
    std::error_code error;
    if (std::filesystem::exists(markerPath, error)) {
        everGrantedFlag = true;
        QM_LOG_INFO("Permission: this install has measured GRANTED before, so a denial needs {} independent "
                    "observations before it reaches the user",
                    kDenialsNeededOnceGranted);
    }
}

PermissionEvidence::~PermissionEvidence()
{
    // The request has to precede the join, which would otherwise last until the measurement has
    // run its full time.
    probeThread.request_stop();
    joinProbeThread();
}

void PermissionEvidence::beginCapture()
{
    // The verdict, the denial count and everGrantedFlag are deliberately left out of this reset,
    // because independent observations add up over several captures.
    grantedThisCapture = false;
    tonePlaying = false;
    toneCount = 0;
    chosenProbeStarted = false;
}

void PermissionEvidence::tickPermissionProbe(const CaptureView& capture)
{
    // The counters are dereferenced only after this check, so a view of an idle engine may leave
    // them null here.
    if (!capture.capturing || capture.inputMode) {
        return;
    }
    const std::uint32_t buffers = capture.buffersDelivered->load(std::memory_order_relaxed);
    const std::uint32_t signal = capture.signalBuffers->load(std::memory_order_relaxed);
    // Signal outranks every probe: a tone that still plays is stopped without being judged. One
    // buffer with signal is not enough, two are.
    if (signal >= kSignalBuffersForGrant) {
        stopProbeTone();
        publishGranted("tap_carried_signal", {{"buffers", std::to_string(buffers)},
                                              {"signal", std::to_string(signal)},
                                              {"mode", capture.chosenApps ? "chosen" : "system"}});
        return;
    }
    if (capture.chosenApps) {
        // At most one measurement per capture, and none once the verdict is granted; a denied
        // verdict still allows one, so it can be corrected.
        if (!chosenProbeStarted && verdict() != PermissionVerdict::granted) {
            startChosenProbe();
        }
        return;
    }
    if (!tonePlaying) {
        // The tone waits until the tap has delivered something, since silence means nothing before
        // that. After three tones the capture is left undecided.
        if (buffers > 0 && toneCount < kMaxProbeTonesPerCapture) {
            startProbeTone();
        }
        return;
    }
    // Evaluation happens only on a poll. With a 1 second tone, a poll at 1.5 s returns here and
    // one at 1.8 s goes on to judge it.
    if (now() - toneStartedAt < kProbeToneEvaluateAfter) {
        return;
    }
    evaluateProbeTone(capture, buffers);
}

void PermissionEvidence::endCapture(const CaptureView& capture)
{
    if (!capture.inputMode) {
        const std::uint32_t buffers = capture.buffersDelivered->load(std::memory_order_relaxed);
        const std::uint32_t signal = capture.signalBuffers->load(std::memory_order_relaxed);
        if (signal >= kSignalBuffersForGrant) {
            publishGranted("capture_ended_with_signal",
                           {{"buffers", std::to_string(buffers)}, {"signal", std::to_string(signal)}});
        } else if (tonePlaying && buffers > 0) {
            // A capture stopped before the tone's evaluation is judged now. The played time is
            // read before stopProbeTone below ends the tone.
            double rendered = 0.0;
            {
                std::lock_guard lock(toneMutex);
                rendered = tools.probeToneSecondsPlayed();
            }
            Tags tags{{"rendered", formatSeconds(rendered)}, {"buffers", std::to_string(buffers)}, {"at", "stop"}};
            // Silence counts against the permission only if the tone was really played: 0.10 s
            // rendered is undecided, 0.50 s is a denial.
            if (rendered < kToneRenderedAtLeast) {
                reportUndecided("tone_never_rendered", std::move(tags));
            } else {
                observeDenial("silent_tap_at_stop", std::move(tags));
            }
        }
    }
    stopProbeTone();
    toneCount = 0;
    chosenProbeStarted = false;
    // Waiting out a measurement here would hold up every client's reply for over a second; the
    // next tone or probe joins the thread instead.
    probeThread.request_stop();
}

void PermissionEvidence::publishGranted(const std::string& reason, Tags tags)
{
    // This replaces an earlier denied verdict too; the denial count stays, so a later silent
    // observation continues from it.
    permissionVerdict = PermissionVerdict::granted;
    // Each exchange returns the old value, so when both threads report a grant together just one
    // of them logs it and one writes the marker.
    const bool loggedThisCapture = grantedThisCapture.exchange(true);
    const bool wasEverGranted = everGrantedFlag.exchange(true);
    if (!wasEverGranted) {
        writeMarker();
    }
    tags.emplace_back("reason", reason);
    sentry::captureFunnelEventThrottled("funnel.permission.daemon_granted", tags, reason, kGrantedThrottleSeconds);
    if (!loggedThisCapture) {
        QM_LOG_INFO("Permission: GRANTED ({})", reason);
    }
}

void PermissionEvidence::observeDenial(const std::string& reason, Tags tags)
{
    // fetch_add gives concurrent observers different counts. On a fresh installation count 1 stops
    // at the uncorroborated report below and count 2 sets denied; after any grant it takes count
    // 3.
    const std::uint32_t count = denials.fetch_add(1) + 1;
    const bool wasEverGranted = everGrantedFlag.load();
    const std::uint32_t needed = wasEverGranted ? kDenialsNeededOnceGranted : kDenialsNeeded;
    tags.emplace_back("reason", reason);
    tags.emplace_back("denials", std::to_string(count));
    tags.emplace_back("needed", std::to_string(needed));
    tags.emplace_back("ever_granted", yesNo(wasEverGranted));
    if (count < needed) {
        sentry::captureFunnelEventThrottled("funnel.permission.daemon_denial_uncorroborated", tags, reason,
                                            kDenialThrottleSeconds);
        QM_LOG_WARN("Permission: silent tap ({}), {} of {} observations - not accusing anyone yet", reason, count,
                    needed);
        return;
    }
    permissionVerdict = PermissionVerdict::denied;
    sentry::captureFunnelEventThrottled("funnel.permission.daemon_denied", tags, reason, kDenialThrottleSeconds);
    QM_LOG_ERROR("Permission: DENIED ({}) after {} independent observations", reason, count);
}

void PermissionEvidence::reportUndecided(const std::string& reason, Tags tags)
{
    tags.emplace_back("reason", reason);
    tags.emplace_back("ever_granted", yesNo(everGrantedFlag.load()));
    sentry::captureFunnelEventThrottled("funnel.permission.daemon_undecided", tags, reason,
                                        kUndecidedThrottleSeconds);
    QM_LOG_WARN("Permission: undecided ({})", reason);
}

void PermissionEvidence::joinProbeThread()
{
    if (probeThread.joinable()) {
        probeThread.join();
    }
}

void PermissionEvidence::startChosenProbe()
{
    chosenProbeStarted = true;
    probeRunning = true;
    joinProbeThread();
    probeThread = std::jthread([this](std::stop_token stop) { runChosenProbe(std::move(stop)); });
}

// The probe thread. Nothing may leave it: the observation is a verdict and a log line. A probe cut
// short by the end of its capture observed nothing.
void PermissionEvidence::runChosenProbe(std::stop_token stop)
{
    int result = -1;
    {
        std::lock_guard lock(toneMutex);
        result = tools.measureSystemMixPermission(kProbeToneSeconds, stop);
    }
    Tags tags{{"mode", "chosen"}};
    // The result is looked at before the stop request, so a measurement that had already reached
    // an answer when its capture ended still counts.
    if (result == PermissionProbeTools::kGranted) {
        publishGranted("system_mix_probe", std::move(tags));
    } else if (result == PermissionProbeTools::kDenied) {
        observeDenial("system_mix_probe", std::move(tags));
    } else if (stop.stop_requested()) {
        QM_LOG_INFO("Permission: the system-mix probe ended with its capture, undecided");
    } else {
        reportUndecided("system_mix_probe", std::move(tags));
    }
    probeRunning = false;
}

void PermissionEvidence::startProbeTone()
{
    joinProbeThread(); // a probe of an earlier capture, asked to end when that capture stopped
    // Counted before the start is known to succeed, so an output that cannot play uses up the
    // three attempts rather than being retried on every poll.
    ++toneCount;
    {
        std::lock_guard lock(toneMutex);
        tonePlaying = tools.startProbeTone(kProbeToneSeconds);
    }
    toneStartedAt = now();
    if (!tonePlaying) {
        QM_LOG_WARN("Permission: could not play the probe tone, staying undecided");
    }
}

void PermissionEvidence::evaluateProbeTone(const CaptureView& capture, std::uint32_t buffersAtStart)
{
    double rendered = 0.0;
    {
        // Reading and stopping share one lock, and the reading comes first so that it describes
        // the tone as it was played.
        std::lock_guard lock(toneMutex);
        rendered = tools.probeToneSecondsPlayed();
        tools.stopProbeTone();
    }
    tonePlaying = false;
    const std::uint32_t buffers = capture.buffersDelivered->load(std::memory_order_relaxed);
    Tags tags{{"rendered", formatSeconds(rendered)}, {"buffers", std::to_string(buffers)}};
    // The counter is read afresh, so signal that arrived since the poll's own check still turns
    // into a grant instead of a denial.
    if (capture.signalBuffers->load(std::memory_order_relaxed) > 1) {
        publishGranted("heard_probe_tone", std::move(tags));
    } else if (rendered < kToneRenderedAtLeast) {
        reportUndecided("tone_never_rendered", std::move(tags));
    } else if (buffersAtStart < buffers) {
        observeDenial("silent_tap_during_tone", std::move(tags));
    } else {
        reportUndecided("tap_stopped_during_tone", std::move(tags));
    }
}

void PermissionEvidence::stopProbeTone()
{
    if (!tonePlaying) {
        return;
    }
    {
        std::lock_guard lock(toneMutex);
        tools.stopProbeTone();
    }
    tonePlaying = false;
}

void PermissionEvidence::writeMarker() const
{
    std::error_code error;
    std::filesystem::create_directories(markerPath.parent_path(), error);
    // An existing marker is left untouched, because only its presence is ever tested, not its
    // content.
    if (std::filesystem::exists(markerPath, error)) {
        return;
    }
    // The file is created through the private-file helper before the stream opens it to write the
    // content.
    util::createPrivateFile(markerPath);
    std::ofstream marker(markerPath, std::ios::binary);
    marker << "1\n";
}

} // namespace quavermint
