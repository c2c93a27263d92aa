#pragma once

// What one plug-in instance knows about the capture, shared by its audio thread (the live reader),
// its service link thread (PluginIPC), its capture record thread and its editor. A member of the
// processor; lives exactly as long as it. No behaviour beyond its defaults.
//
// Every scalar is an atomic, so that the readers named in each comment may look at any time without
// a lock. Flags and figures are stored and loaded relaxed: each stands alone, and a reader may see a
// change one pass late; nothing depends on the order of two of them. The ring pointer and the slots
// are the exception: PluginIPC publishes the slot before the ring (release) and the readers load
// the ring first (acquire), so a reader that sees a ring also sees its slot. A reader loads the ring
// only under ringMutex (the audio thread only ever try-locks it) or counted in `ringUsers` (the
// record thread), so the mapping outlives its pass (RingHandover.h). Strings and vectors are
// guarded by the mutex named beside them; no two of these mutexes are ever held at once.
#include "core/ring/SharedAudioBuffer.h"
#include "core/util/SourceSelection.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// What the instance does with the capture: record takes in the editor, or play it into the track.
enum class CaptureMode : std::int32_t {
    record = 0,
    liveToTrack = 1,
};

// How the last request to start the service ended, when it failed: the application could not be
// launched, or it was launched and the service never answered.
enum class DaemonStartOutcome : std::int32_t {
    none = 0,
    launchFailed = 1,
    noAnswer = 2,
};

struct PluginCaptureState {
    // --- The link to the service (written by PluginIPC) ---
    std::atomic<bool> connected{false};      // a QueryStatus reply arrived; read by the editor
    std::atomic<bool> sandboxBlocked{false}; // the control socket refused with EACCES or EPERM
    // A failed "Start Daemon": written by PluginIPC, read and reset by the editor.
    std::atomic<DaemonStartOutcome> daemonStart{DaemonStartOutcome::none};
    std::atomic<bool> prepared{false};       // written by prepareToPlay / releaseResources
    std::atomic<bool> capturing{false};      // this instance is fed by a running capture
    std::atomic<std::uint32_t> captureRate{0};     // the service's rate in Hz, 0 while not connected
    std::atomic<std::uint32_t> captureChannels{0}; // the service's channel count, 0 while not connected

    // --- The shared ring (mapped and unmapped by PluginIPC) ---
    std::atomic<quavermint::SharedAudioBuffer*> ring{nullptr}; // null when unmapped
    std::atomic<std::int32_t> liveSlot{-1};   // the live reader's consumer slot, -1 for none
    std::atomic<std::int32_t> recordSlot{-1}; // the record thread's own slot in Live-to-track mode
    std::atomic<bool> ringAdopted{false};     // handed over with an XPC reply: never unmapped here
    // Readers of the ring that do not hold ringMutex (the record thread): counted in before they load
    // `ring`, out when their pass ends. PluginIPC unmaps only once it is back at 0 (RingHandover.h).
    std::atomic<std::int32_t> ringUsers{0};

    // Peak left, peak right, RMS left, RMS right; written by the record thread, zeroed by the live
    // reader at its early exits; read by the editor's meters.
    std::array<std::atomic<float>, 4> levels{};
    std::atomic<bool> audioReached{false};    // 3 s of real audio reached the host (live reader)
    std::atomic<std::int32_t> captureStatus{0}; // CaptureStatus of the last start; 8 refused, 6 no slot

    // --- The host's format (written by prepareToPlay; hostFormatSet after the three values) ---
    std::atomic<bool> hostFormatSet{false};
    std::atomic<std::uint32_t> hostRate{48000};
    std::atomic<std::uint32_t> hostChannels{2};
    std::atomic<std::uint32_t> hostBlockSize{512};

    // --- Diagnostic counters: the live reader adds, PluginIPC exchanges each with 0 every pass ---
    std::atomic<std::uint32_t> blockCount{0};
    std::atomic<std::uint32_t> requestedFrames{0};
    std::atomic<std::uint32_t> readFrames{0};
    std::atomic<std::uint32_t> underrunCount{0};
    std::atomic<std::uint32_t> staleHeartbeatCount{0};
    std::atomic<std::uint32_t> ringMissingCount{0};
    std::atomic<std::uint32_t> notOwnerCount{0};
    std::atomic<std::uint32_t> silentGateCount{0};
    std::atomic<std::uint32_t> backlogSkipCount{0}; // a backlog dropped instead of played late
    std::atomic<float> outputPeak{0.0f};          // peak of the last block played
    std::atomic<std::uint32_t> ringRate{0};       // the rate in the ring's header
    std::atomic<std::uint32_t> resamplerUsed{0};  // 1 once a block reached the resampler

    // --- Output, lease and mode ---
    std::atomic<bool> outputEnabled{false};   // the instance plays the capture into its track
    std::atomic<bool> leaseOwner{true};       // this instance holds the capture lease (PluginIPC)
    std::atomic<bool> activeUse{false};       // playing with output on, or recording a take
    std::atomic<bool> takeOverRequested{false}; // "Use capture here" (editor -> PluginIPC)
    std::atomic<bool> leaseHeldElsewhere{false};
    std::atomic<bool> holderActive{false};    // the other holder is in active use
    std::mutex leaseMutex;                    // guards leaseHolderHost
    std::string leaseHolderHost;              // the host name in the other holder's lease
    std::atomic<CaptureMode> captureMode{CaptureMode::liveToTrack};
    std::mutex ringMutex;                     // serialises reads of liveSlot's data; audio thread try-locks
    std::atomic<bool> nativeRate{false};      // record takes at the capture rate (editor)

    // --- The host and the source (PluginIPC, editor) ---
    std::mutex hostNameMutex;                 // guards hostName
    std::string hostName;                     // the workstation's display name, empty when none
    std::atomic<std::uint32_t> excludedCount{0};
    std::atomic<std::uint32_t> routingToolBits{0};
    std::atomic<std::uint32_t> capabilities{0}; // bit 0 chosen applications, bit 1 input device
    std::atomic<bool> helloAnswered{false};
    std::atomic<std::uint32_t> versionSeverity{0}; // 0 same, 1 patch, 2 minor, 3 major differs
    std::array<std::atomic<std::uint32_t>, 3> serviceVersion{}; // major, minor, patch
    std::mutex sourceMutex;                   // guards excludedPids, chosen, chosenApps, missingApps
    std::vector<std::uint32_t> excludedPids;  // the host's own process chain
    bool chosen = false;                      // the editor's copy of the saved choice
    std::vector<quavermint::ChosenApp> chosenApps;
    std::vector<std::string> missingApps;     // chosen applications that are not running
    std::mutex messageMutex;                  // guards userMessage
    std::string userMessage;                  // text for the user
};
