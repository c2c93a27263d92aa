#pragma once

#include "service/engine/PermissionProbeTools.h"
#include "service/engine/PermissionVerdict.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace quavermint {

// A tap the user has not allowed to capture does not fail: it delivers silence. This judges the
// capture permission from what running captures deliver: a grant is believed at once and
// remembered in the "permission-was-granted" marker; a denial needs two independent silent
// observations, three once the installation has ever been measured as granted.
//
// Owned by the capture engine, which calls everything but the probe thread from the service's main
// thread. The system-mix probe thread (chosen-apps captures) records its observation concurrently,
// hence the atomics. The probe tone and the system-mix measurement share one lock, so that they
// never play at the same time. The main thread never waits out a measurement: the end of a capture
// only asks a running probe to end; the probe thread is joined before the next probe or tone and
// at shutdown, by which time it has ended or is about to.
class PermissionEvidence final {
public:
    using Tags = std::vector<std::pair<std::string, std::string>>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr const char* kMarkerFileName = "permission-was-granted";
    static constexpr std::uint32_t kDenialsNeeded = 2;
    static constexpr std::uint32_t kDenialsNeededOnceGranted = 3;
    static constexpr std::uint32_t kMaxProbeTonesPerCapture = 3;
    static constexpr double kProbeToneSeconds = 1.0;
    static constexpr std::chrono::milliseconds kProbeToneEvaluateAfter{1700};
    static constexpr double kToneRenderedAtLeast = 0.25; // seconds; less and silence proves nothing
    static constexpr std::uint32_t kSignalBuffersForGrant = 2;

    // What a status poll or the end of a capture sees of the running capture. The counters are
    // the engine's, written by the capture's sink on the audio thread.
    struct CaptureView {
        bool capturing = false;
        bool inputMode = false;
        bool chosenApps = false;
        const std::atomic<std::uint32_t>* buffersDelivered = nullptr;
        const std::atomic<std::uint32_t>* signalBuffers = nullptr;
    };

    // `appSupportDir` holds the marker; `tools` plays and measures and outlives this object;
    // `now` defaults to steady_clock.
    PermissionEvidence(std::filesystem::path appSupportDir, PermissionProbeTools& tools, Clock now = {});
    // Asks a probe thread that still runs to end, and joins it.
    ~PermissionEvidence();
    PermissionEvidence(const PermissionEvidence&) = delete;
    PermissionEvidence& operator=(const PermissionEvidence&) = delete;

    // A new capture starts: forget the previous capture's tone count, probe start and grant log.
    void beginCapture();
    // Before each status reply: turns what the capture delivered so far into evidence, starts and
    // evaluates probe tones (system captures) or starts the system-mix probe (chosen apps).
    void tickPermissionProbe(const CaptureView& capture);
    // A capture stops (before its state is reset): last evidence, the tone stopped, a running
    // probe asked to end (without waiting for it). Input captures give no evidence.
    void endCapture(const CaptureView& capture);

    // One observation each; any thread.
    void publishGranted(const std::string& reason, Tags tags);
    void observeDenial(const std::string& reason, Tags tags);
    void reportUndecided(const std::string& reason, Tags tags);

    PermissionVerdict verdict() const { return permissionVerdict.load(); }
    // The status reply's permissionOk: only a Denied verdict clears it.
    bool permissionOk() const { return verdict() != PermissionVerdict::denied; }
    bool everGranted() const { return everGrantedFlag.load(); }
    std::uint32_t denialCount() const { return denials.load(); }
    bool probeTonePlaying() const { return tonePlaying; }
    std::uint32_t probeToneCount() const { return toneCount; }
    bool chosenProbeRunning() const { return probeRunning.load(); }
    // Waits for a running system-mix probe to finish. Main thread: before the next probe or tone,
    // and at shutdown.
    void joinProbeThread();

private:
    void startChosenProbe();
    void runChosenProbe(std::stop_token stop);
    void startProbeTone();
    void evaluateProbeTone(const CaptureView& capture, std::uint32_t buffersAtStart);
    void stopProbeTone();
    void writeMarker() const;

    const std::filesystem::path markerPath;
    PermissionProbeTools& tools;
    const Clock now;

    // Any thread: the probe thread records observations concurrently with the main thread.
    std::atomic<PermissionVerdict> permissionVerdict{PermissionVerdict::unknown}; // last writer wins
    std::atomic<bool> grantedThisCapture{false}; // "Permission: GRANTED" logged for this capture
    std::atomic<std::uint32_t> denials{0};       // never reset while the service runs
    std::atomic<bool> everGrantedFlag{false};    // the marker exists or GRANTED was measured
    std::atomic<bool> probeRunning{false};       // set by the main thread, cleared by the probe thread

    // Guards every call into `tools`: the tone (main thread) and the measurement (probe thread)
    // never run at the same time.
    std::mutex toneMutex;

    // Main thread only.
    bool tonePlaying = false;
    std::chrono::steady_clock::time_point toneStartedAt{};
    std::uint32_t toneCount = 0;
    bool chosenProbeStarted = false;
    std::jthread probeThread;
};

} // namespace quavermint
