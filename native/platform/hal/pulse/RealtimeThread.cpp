/*
 * Moves the calling thread between the SCHED_FIFO and SCHED_OTHER policies and turns the pthread
 * error code into a bool.
 */
#include "platform/hal/pulse/RealtimeThread.h"

#include <pthread.h>
#include <sched.h>

namespace quavermint::hal::pulse {

bool promoteToRealtime(int priority) noexcept
{
    sched_param parameters{};
    parameters.sched_priority = priority;
    // SCHED_RESET_ON_FORK keeps children forked by this thread from inheriting the real-time
    // policy.
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0;
}

bool demoteFromRealtime() noexcept
{
    sched_param parameters{};
    // SCHED_OTHER accepts only priority 0.
    parameters.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters) == 0;
}

} // namespace quavermint::hal::pulse
