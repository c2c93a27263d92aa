#pragma once

#include <atomic>

namespace quavermint::hal {

// The door every callback of a backend passes through (listeners, IO procs, input callbacks), so
// that closing it is synchronous: once close() returns, no call is inside and none will enter,
// except calls on the closing thread itself (a callback that removes or stops itself), which
// close() does not wait for.
//
// enter()/leave() are lock-free and allocation-free: real-time safe. close() blocks (atomic wait)
// until the calls of other threads have left. A gate lives as long as the callback it guards;
// owners keep it in a shared_ptr when calls may be queued elsewhere.
class CallGate final {
public:
    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // False once closed: do not call. True: call, then leave().
    bool enter() noexcept;
    void leave() noexcept;

    // See the class comment. Closing a closed gate waits again (cheap when nobody is inside).
    void close() noexcept;
    // Lets calls in again (an IO proc started after a stop). Only after close() returned.
    void reopen() noexcept;
    bool isOpen() const noexcept { return !closed_.load(std::memory_order_acquire); }

private:
    // enter() increments, then checks `closed_`; close() sets `closed_`, then waits for `active_`:
    // both sides use sequentially consistent operations so one always sees the other.
    std::atomic<int> active_{0};
    std::atomic<bool> closed_{false};
};

// Enters a gate for one scope: `if (GateCall call{gate}; call) { run(); }`.
class GateCall final {
public:
    explicit GateCall(CallGate& gate) noexcept : gate_(gate), entered_(gate.enter()) {}
    ~GateCall()
    {
        if (entered_) {
            gate_.leave();
        }
    }
    GateCall(const GateCall&) = delete;
    GateCall& operator=(const GateCall&) = delete;
    explicit operator bool() const noexcept { return entered_; }

private:
    CallGate& gate_;
    bool entered_;
};

} // namespace quavermint::hal
