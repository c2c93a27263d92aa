#include "platform/hal/pulse/PulseLoop.h"

#include "platform/hal/pulse/RealtimeThread.h"

#include <stdexcept>

#if QUAVERMINT_TSAN
// libpulse is not built with ThreadSanitizer, so the accesses inside it look unordered to it (its
// atomics are invisible). Races are looked for in instrumented code only; the locks libpulse takes
// through pthreads still order our own accesses.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace quavermint::hal::pulse {

PulseLoop::PulseLoop() : loop_(pa_threaded_mainloop_new())
{
    if (loop_ == nullptr) {
        throw std::runtime_error("PulseLoop: pa_threaded_mainloop_new failed");
    }
    pa_threaded_mainloop_set_name(loop_, "qm-pulse-loop");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("PulseLoop: pa_threaded_mainloop_start failed");
    }
}

PulseLoop::~PulseLoop()
{
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

pa_mainloop_api* PulseLoop::api() const noexcept { return pa_threaded_mainloop_get_api(loop_); }

bool PulseLoop::inLoopThread() const noexcept { return pa_threaded_mainloop_in_thread(loop_) != 0; }

void PulseLoop::lock() noexcept { pa_threaded_mainloop_lock(loop_); }

void PulseLoop::unlock() noexcept { pa_threaded_mainloop_unlock(loop_); }

void PulseLoop::setRealtime(bool realtime)
{
    if (realtime == realtime_) {
        return;
    }
    realtime_ = realtime;
    if (inLoopThread()) {
        applyPriority(api(), this);
    } else {
        pa_mainloop_api_once(api(), &PulseLoop::applyPriority, this);
    }
}

void PulseLoop::applyPriority(pa_mainloop_api*, void* self)
{
    // On the loop thread, which holds the loop lock while it runs this.
    if (static_cast<PulseLoop*>(self)->realtime_) {
        promoteToRealtime(kLoopThreadPriority);
    } else {
        demoteFromRealtime();
    }
}

namespace {
void finishRelease(pa_stream* stream, void*)
{
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        pa_stream_disconnect(stream); // ends in TERMINATED, below
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        break;
    default:
        break;
    }
}
} // namespace

void releaseStream(pa_stream* stream)
{
    if (stream == nullptr) {
        return;
    }
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_CREATING:
        pa_stream_set_state_callback(stream, &finishRelease, nullptr);
        break;
    case PA_STREAM_READY:
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        break;
    default: // unconnected, failed or terminated
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        break;
    }
}

} // namespace quavermint::hal::pulse
