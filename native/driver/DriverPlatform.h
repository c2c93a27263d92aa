#pragma once

// What the driver module takes from the system besides the host: the host clock and its timebase,
// the global dispatch queues and timer sources. The module has a built-in platform (the monotonic
// clock in nanoseconds, one worker thread for dispatched work and timers); a test harness installs
// its own before the factory runs, to drive the clock and fire timers by hand.
//
// A C ABI like the host interface: plain functions with a context pointer.
#include <cstdint>

namespace quavermint::host {

struct PlatformTimer; // opaque to the driver

struct DriverPlatform {
    void* context;
    // Any thread, also the IO thread: the host clock in ticks. Never blocks.
    std::uint64_t (*hostTime)(void* context);
    // Ticks to nanoseconds: ns = ticks * numerator / denominator.
    void (*timebase)(void* context, std::uint32_t* numerator, std::uint32_t* denominator);
    // Runs `work(argument)` later on a worker thread (the default-priority global queue). Never runs
    // it on the calling thread.
    void (*dispatchAsync)(void* context, void (*work)(void* argument), void* argument);
    // A suspended repeating timer whose handler runs on a worker thread (the background queue).
    PlatformTimer* (*createTimer)(void* context, void (*handler)(void* argument), void* argument);
    // Arms and resumes it: first firing `startNs` from now, then every `intervalNs`, within `leewayNs`.
    void (*startTimer)(void* context, PlatformTimer* timer, std::uint64_t startNs, std::uint64_t intervalNs,
        std::uint64_t leewayNs);
    // No handler starts after this returns; a handler already running is neither interrupted nor
    // waited for (so a handler may cancel its own timer and a caller may hold locks the handler takes).
    void (*cancelTimer)(void* context, PlatformTimer* timer);
    // Drops the driver's reference; the timer goes once it is cancelled and no handler runs.
    void (*releaseTimer)(void* context, PlatformTimer* timer);
};

// Exported by the module as "QuavermintDriver_InstallPlatform": installs `platform` (copied; its
// context must outlive the module). Only before the factory has run; returns 0 on success, -1 when
// it is too late or a function is missing.
using InstallPlatformFunction = int (*)(const DriverPlatform* platform);
inline constexpr const char* kInstallPlatformName = "QuavermintDriver_InstallPlatform";

} // namespace quavermint::host
