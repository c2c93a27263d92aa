#pragma once

#include "platform/capture/CaptureClock.h"
#include "platform/hal/ISoundServer.h"
#include "platform/os/IDispatchQueue.h"
#include "platform/os/ProcessTable.h"
#include "platform/os/QualityOfService.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quavermint {

// Makes the serial queue of the given label ("com.quavermint.tap-rebuild", "com.quavermint.tap-diag",
// "com.quavermint.playback-watcher").
using CaptureQueueFactory =
    std::function<std::shared_ptr<os::IDispatchQueue>(const std::string& label, os::QualityOfService qos)>;

// What lives once per service process and is shared by every system-audio source of it: whether a
// capture path was planned since the service started (a stored deaf verdict is re-tested once per
// run) and the counters that make aggregate and probe names unique.
struct CaptureProcessState {
    std::atomic<bool> planned{false};
    std::atomic<std::uint32_t> aggregateCounter{0};
    std::atomic<std::uint32_t> probeCounter{0};
};

// What a system-audio source works with. The service uses processDefaults(); a test passes a
// simulated sound server, a process table of its own, a clock that follows the simulation, queues
// it drives and a process state of its own.
struct SystemAudioServices {
    std::shared_ptr<hal::ISoundServer> server;
    std::shared_ptr<const os::IProcessTable> processes;
    ICaptureClock* clock = nullptr; // not owned; outlives the source
    CaptureQueueFactory makeQueue;
    std::shared_ptr<CaptureProcessState> processState;
    std::int32_t selfPid = 0; // the service's pid, used in aggregate and probe UIDs

    // The process's sound server (QUAVERMINT_AUDIO_BACKEND; throws hal::SoundServerUnavailable when
    // it cannot be had), /proc, the steady clock, os::DispatchQueue queues, the process-wide state
    // and getpid().
    static SystemAudioServices processDefaults();
};

} // namespace quavermint
