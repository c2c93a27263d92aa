#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quavermint::hal::pulse {

// The libpulse threaded main loop of one backend. Its thread runs every pa callback with the loop
// lock held; any other thread takes the lock (LoopLock) before it touches a pa object. IO threads
// never take it. Not copyable; stops its thread when destroyed.
//
// The thread starts at normal priority, as every pa client runs: what a record stream delivers
// waits in the server's queue while the loop is late, so lateness costs delay, not audio. Whoever
// has a real-time thread that runs dry when the loop is late asks for real-time priority
// (setRealtime) while that lasts.
class PulseLoop final {
public:
    PulseLoop(); // throws std::runtime_error when the loop cannot be made or started
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    pa_mainloop_api* api() const noexcept;
    bool inLoopThread() const noexcept;
    // Recursive on other threads; do not call on the loop thread (callbacks hold the lock already).
    void lock() noexcept;
    void unlock() noexcept;

    // Loop lock held (or on the loop thread). Real-time priority for the loop thread (best
    // effort) or back to normal; applied on the loop thread, at once when called there.
    void setRealtime(bool realtime);

private:
    static void applyPriority(pa_mainloop_api*, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    bool realtime_ = false; // loop lock
};

// Holds the loop lock for a scope; on the loop thread (inside a pa callback) it does nothing.
class LoopLock final {
public:
    explicit LoopLock(PulseLoop& loop) noexcept : loop_(loop), taken_(!loop.inLoopThread())
    {
        if (taken_) {
            loop_.lock();
        }
    }
    ~LoopLock()
    {
        if (taken_) {
            loop_.unlock();
        }
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    PulseLoop& loop_;
    bool taken_;
};

// A one-shot answer that a pa callback gives and another thread waits for, with a time-out, and
// without holding the loop lock while it waits. After wait() the waiter takes the loop lock once
// more (see awaitOperation) before the completion goes away, so a callback that is just finishing
// never touches a destroyed object.
class Completion final {
public:
    // Loop thread (a pa callback).
    void finish(bool succeeded)
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        succeeded_ = succeeded;
        wake_.notify_all();
    }
    // Any thread but the loop thread. False when the time-out passed first.
    bool wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, timeout, [this] { return done_; });
    }
    bool done() const
    {
        std::lock_guard lock(mutex_);
        return done_;
    }
    bool succeeded() const
    {
        std::lock_guard lock(mutex_);
        return done_ && succeeded_;
    }

    // pa_context_success_cb_t / pa_stream_success_cb_t with a Completion as userdata.
    static void onContextSuccess(pa_context*, int success, void* completion)
    {
        static_cast<Completion*>(completion)->finish(success != 0);
    }
    static void onStreamSuccess(pa_stream*, int success, void* completion)
    {
        static_cast<Completion*>(completion)->finish(success != 0);
    }

private:
    mutable std::mutex mutex_; // guards the two flags
    std::condition_variable wake_;
    bool done_ = false;
    bool succeeded_ = false;
};

// Lets go of a stream of ours (loop lock held): its callbacks are cleared at once; a stream that
// is ready is disconnected; one the server is still making is disconnected as soon as it is ready
// (a stream cannot be disconnected before, and one dropped then would stay on the server for as
// long as the connection lasts); our reference goes once it has ended.
void releaseStream(pa_stream* stream);

enum class AwaitResult { succeeded, failed, timedOut };

// Starts an operation under the loop lock (`start` returns it, or nullptr when it could not be
// sent), waits for its completion outside the lock, and cancels it when the time-out passes first.
// Any thread but the loop thread.
template <typename Start>
AwaitResult awaitOperation(PulseLoop& loop, std::chrono::milliseconds timeout, Start start)
{
    Completion completion;
    pa_operation* operation = nullptr;
    {
        LoopLock lock(loop);
        operation = start(completion);
        if (operation == nullptr) {
            return AwaitResult::failed;
        }
    }
    const bool answered = completion.wait(timeout);
    LoopLock lock(loop);
    if (!completion.done()) {
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    if (!answered && !completion.done()) {
        return AwaitResult::timedOut;
    }
    return completion.succeeded() ? AwaitResult::succeeded : AwaitResult::failed;
}

} // namespace quavermint::hal::pulse
