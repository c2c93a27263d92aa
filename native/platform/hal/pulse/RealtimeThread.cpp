#include "platform/hal/pulse/RealtimeThread.h"

#include <pthread.h>
#include <sched.h>

namespace quavermint::hal::pulse {

namespace {
// Above ordinary threads, below the sound server's own real-time threads (PulseAudio uses 5..20).
constexpr int kRealtimePriority = 4;
} // namespace

bool promoteToRealtime() noexcept
{
    sched_param parameters{};
    parameters.sched_priority = kRealtimePriority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0;
}

} // namespace quavermint::hal::pulse
