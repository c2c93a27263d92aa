#pragma once

// The one record through which the menu-bar application's threads and components share what they
// know: the service's status as the service link reports it, the running take, the levels, the
// user's settings and capture source, and the one-shot events the worker threads raise for the
// user interface. The application object owns the one instance for its whole life and hands out
// references; it is never copied or moved.
//
// Who touches what:
// - `lock` guards every field except the StartCapture acknowledgement pair. Take it for short
//   copies in and out; make no blocking call, file access or message send while holding it. It is
//   re-entrant: the message thread may hold it across a call that takes it again.
// - Fields written only on the message thread (the settings fields, the source fields,
//   `saveLocationNote`) may be read there without the lock; every other thread takes the lock.
// - The acknowledgement pair (`startAckRate`, `startAckCount`) is written by the service link
//   without the lock: see StartAcknowledgement.h.
// - One-shot flags (`sourceUnavailableNew`, `daemonNoticePending` with `captureEndedByDaemon`,
//   `versionMismatchPending`, `lastTakeSilent`) are raised by worker threads and lowered only by
//   the message thread's update, which reads and clears each under one hold of the lock.
//
// How a worker publishes a change: take the lock, write, release, then trigger the application's
// asynchronous update.

#include "core/util/SourceSelection.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quavermint {

inline constexpr float kSilentPeakDb = -144.0f;
inline constexpr std::int32_t kDefaultBufferFrames = 512;
inline constexpr std::int32_t kDefaultLatencyMode = 1;
inline constexpr std::int32_t kDefaultBitDepth = 32;
inline constexpr std::uint32_t kDefaultIndicatorColour = 0xffe0655c;
inline constexpr const char* kDaemonModeAlways = "always";
inline constexpr const char* kDaemonModeOnDemand = "on-demand";

// The service's capture state as its status reply gives it.
inline constexpr std::uint32_t kCaptureStateIdle = 0;
inline constexpr std::uint32_t kCaptureStateCapturing = 1;
inline constexpr std::uint32_t kCaptureStateError = 2;

// capturePermission: 0 none, 2 the service reports it denied.
inline constexpr std::uint32_t kCapturePermissionNone = 0;
inline constexpr std::uint32_t kCapturePermissionDenied = 2;

struct AppState {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    juce::CriticalSection lock; // re-entrant; guards every field below but the acknowledgement pair

    // --- the service, as the service link reports it -----------------------------------------
    bool daemonRunning = false;    // set and cleared together with `connected`
    bool connected = false;        // the service answers
    std::uint32_t captureState = kCaptureStateIdle;
    std::uint32_t sampleRate = 0;  // the service's current rate
    std::uint32_t channels = 0;    // the service's channel count
    bool permissionOk = false;     // the status reply's permission word is not 0
    std::uint64_t framesCaptured = 0;
    juce::String lastError;

    // StartCapture acknowledgements: written without the lock (StartAcknowledgement.h).
    std::atomic<std::uint32_t> startAckRate{0};  // actual rate of the last reply; 0 when refused or not sent
    std::atomic<std::uint32_t> startAckCount{0}; // replies so far; incremented after the rate is stored

    // --- levels (the level monitor) -----------------------------------------------------------
    float levelLeft = 0.0f;  // peak levels read from the shared ring
    float levelRight = 0.0f;

    std::uint32_t capturePermission = kCapturePermissionNone;
    std::array<float, 2> servicePeak{0.0f, 0.0f}; // the service's own linear peak meters
    std::uint32_t excludedPidCount = 0;           // processes kept out of the capture (feedback protection)
    juce::String excludedHost;                    // name of the excluded plug-in host
    juce::String conflictingTools;                // other audio-routing tools found running

    // --- the running take (the recording engine) ----------------------------------------------
    // A take was asked for and its stop steps have not run yet (message thread writes). Set before
    // the take's capture is asked for, so that a permission probe never stops or replaces the
    // capture a take uses, even before the engine publishes `recording`.
    bool takeRequested = false;
    bool recording = false;
    double elapsedSeconds = 0.0;
    std::uint64_t fileSizeBytes = 0;
    bool lastTakeSilent = false; // one-shot
    float lastTakePeakDb = kSilentPeakDb;

    // --- settings (the settings file; message thread) -----------------------------------------
    std::int32_t bufferSize = kDefaultBufferFrames; // buffer frames asked of the service
    std::int32_t latencyMode = kDefaultLatencyMode;
    bool feedbackProtection = true;
    bool levelCompensation = false;
    bool fpDisableWarningSuppressed = false;
    std::uint32_t recordingSampleRate = 0; // 0: Auto
    std::int32_t recordingBitDepth = kDefaultBitDepth; // 16, 24 or 32
    juce::File recordingFolder;
    std::uint32_t hotkeyModifiers = 0; // bit 0 shift, bit 1 control, bit 2 option, bit 3 command
    std::int32_t hotkeyKey = 0;        // the key's character code; 0: no hot key
    juce::String saveLocationNote;     // takes go to another folder than the configured one
    juce::File lastRecordingFile;

    // --- the capture source (message thread; mirrors the shared source selection) -------------
    bool chooseMode = false; // capture the chosen applications only
    std::vector<ChosenApp> chosenApps;
    bool inputOn = false;  // the input device alone is the source
    bool inputMix = false; // the input device is mixed into the system audio
    std::string inputUid;  // empty: the default input
    std::string inputName;

    // --- service events -----------------------------------------------------------------------
    bool sourceUnavailable = false;    // the configured source is unavailable
    bool sourceUnavailableNew = false; // one-shot: `sourceUnavailable` was just raised
    std::vector<std::string> missingChosenApps; // display names (the key where a name is empty)

    // --- more settings ------------------------------------------------------------------------
    bool showOverlay = false;
    std::int32_t indicatorStyle = 0; // 0 full icon, 1 dot
    std::uint32_t indicatorColour = kDefaultIndicatorColour; // ARGB
    juce::String daemonMode{kDaemonModeAlways}; // "always" or "on-demand"

    juce::String unreachableReason; // why the service cannot be reached; empty while it answers
    bool probeOwnsCapture = false;  // a permission probe started the service capture itself
    std::uint32_t ringSampleRate = 0; // from the shared ring's header (the level monitor)

    juce::String daemonNotice;         // text of the last capture-stopped notification
    bool daemonNoticePending = false;  // one-shot, with `captureEndedByDaemon`
    bool captureEndedByDaemon = false;
    bool versionMismatchPending = false; // one-shot
    juce::String versionMismatchHost;    // "your DAW" when the notification named none
    std::array<std::uint32_t, 3> versionMismatchDaemon{0, 0, 0}; // major, minor, patch
};

} // namespace quavermint
