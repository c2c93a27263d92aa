#pragma once

#include "platform/hal/CallGate.h"
#include "platform/hal/IoProc.h"
#include "platform/hal/Status.h"
#include "platform/hal/pulse/AudioRing.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quavermint::hal::pulse {

// The IO side of one private aggregate device over taps: the rings its record streams fill, the
// real-time thread that runs its cycles, and its IO procs.
//
// Every tap owns up to kMaxStreamsPerTap slots; each record stream of the tap writes into one
// slot's ring from the pa main loop. Every cycle (cycleFrames at the aggregate's rate, timed by
// CLOCK_MONOTONIC) the IO thread sums the slots of each tap into that tap's buffer and calls the
// running IO procs with one interleaved buffer per tap, in tap order. A slot starts to count once
// it holds its reserve (kPrefillCycles cycles at first), pads with silence when it runs dry and
// then fills a reserve one cycle larger (up to kMaxReserveCycles) before it counts again, so a
// busy machine costs one gap rather than many; beyond kHighWaterCycles its oldest frames go. The
// cycle length follows
// the fill of one reference stream by at most 0.2 %, so the server's clock and ours do not drift
// apart. A tap without streams delivers silence. While no proc runs, the IO thread waits idle.
//
// Push mode (setPushWithinOneSink): while every stream of the aggregate records from one sink
// (or there is only one stream), the server hands their chunks out back to back at each render,
// so there is no second clock to follow: the cycles run on the pa main loop as soon as every
// live stream holds a whole cycle (pump), with no jitter reserve and no timer. Each tap's buffer
// is the sum of its live streams, as on the clock. Streams line up by when their data came: a
// stream that starts (or starts again after every stream paused) gets silence in front for what
// the others hold from renders before the newest one, so that chunks of one render share a cycle.
// The IO thread only watches, waking once per watch (kPushWatchCycles, about half a second). A
// stream may start late (a monitor of a sink that rendered ahead gives a new stream nothing for a
// while, then the backlog): within the watch that costs nothing, the backlog is handed out in
// order with no silence in front of it.
//
// A stream still short of a cycle while another stream of its sink holds a lag's worth (half a
// watch, at most kPushLagCycles) delivers nothing (its stream on the server stopped) and is
// paused: the others go on without it, their backlog at once, and it rejoins, lined up again,
// with its first data. When no cycle ran for a whole watch, every stream is paused: the IO thread
// pads the pause with silence counted from the last cycle, so the timeline keeps its length, and
// goes on padding one cycle per cycle time. As soon as a stream holds a whole cycle again the
// streams drive the cycles again, with no reserve to fill first. A stream on another sink (or on
// a sink nobody named, beside a second stream) brings the clock-driven cycles back at once.
//
// Threads: slots are taken and given back on the pa main loop; IO procs are added, started and
// stopped on any other thread (stopProc also from inside an IO proc). The IO thread takes no lock,
// allocates nothing and logs nothing while it cycles. Owned by the backend's aggregate record;
// the destructor stops the IO thread (never destroy it from an IO proc). In push mode the procs
// are called on the pa main loop, which counts as this aggregate's IO thread for current() and
// stopProc.
class AggregateIo final {
public:
    static constexpr std::size_t kMaxStreamsPerTap = 16;
    static constexpr std::size_t kMaxIoProcs = 8;
    // The jitter reserve: about 40 ms at first, up to about 170 ms on a machine that keeps the pa
    // main loop waiting (512-frame cycles at 48 kHz). A monitor hands out audio when the sink
    // renders it, ahead of the time it is heard, so the reserve costs no audio, only latency, and
    // the time stamps account for it.
    static constexpr std::uint32_t kPrefillCycles = 4;
    static constexpr std::uint32_t kMaxReserveCycles = 16;
    // A sink renders ahead of time by its latency, so a monitor stream may start with a burst of
    // up to that much (a second or two for a sink that played with long buffers until we came).
    // Beyond half a second the oldest frames go; the ring takes a second.
    static constexpr std::uint32_t kHighWaterCycles = 48;
    static constexpr std::uint32_t kRingCycles = 96;
    // In push mode: streams that drove no cycle for this long are taken as paused. A new monitor
    // stream may wait that long for its first data; what it then delivers at once must stay below
    // the high water, or the change from late to paused would cost audio.
    static constexpr std::uint32_t kPushWatchCycles = 48;
    static_assert(kPushWatchCycles <= kHighWaterCycles);
    // In push mode: the most another stream of the sink may hold before a stream that holds
    // nothing is taken as paused. Well below the high water, so that the backlog the others built
    // meanwhile goes out whole; well below the watch, so that the streams' own data decides first.
    static constexpr std::uint32_t kPushLagCycles = 24;
    static_assert(2 * kPushLagCycles <= kHighWaterCycles);
    // The sink of a slot whose caller did not name one: never the same sink as another slot's.
    static constexpr std::uint32_t kUnknownSink = 0xffffffffu;

    // One record stream's place in a tap. The pa main loop writes while it holds the slot.
    class Slot final {
    public:
        // `arrivalNanos`: when the chunk came (CLOCK_MONOTONIC); the others take now.
        void write(const float* interleaved, std::uint32_t frames, std::int64_t arrivalNanos) noexcept;
        void write(const float* interleaved, std::uint32_t frames) noexcept;
        void writeSilence(std::uint32_t frames) noexcept;
        std::uint32_t channels() const noexcept { return ring_.channels(); }

    private:
        friend class AggregateIo;
        enum State : int { kFree = 0, kActive = 1, kRetired = 2 };
        // Free -> Active: the main loop (slot taken). Active -> Retired: the main loop (stream
        // gone). Retired -> Free: the IO thread, or whoever swept while no IO thread ran.
        // Release/acquire, so the ring and the consumer state are handed over with the state.
        std::atomic<int> state_{kFree};
        AudioRing ring_;
        // IO thread (or whoever sweeps while no IO thread runs, or takes the slot while it is free).
        bool primed_ = false;
        std::uint32_t reserve_ = 0; // frames it must hold before it counts
        // Push mode: the cycles wait for it (not paused). Same owners as primed_.
        bool live_ = true;
        // Push mode: silent frames it hands out before its first data, so that this data lines
        // up with the chunks the other streams got at the same render. Same owners as primed_.
        std::uint32_t lead_ = 0;
        std::atomic<bool> started_{false}; // it got data and its lead is set; read by pump
        std::uint32_t sink_ = kUnknownSink; // controlMutex_

        // The pa main loop, as it writes: the frames of the latest burst (chunks that came back
        // to back, no more than burstGapNanos_ apart) and when the last of them came.
        void noteArrival(std::uint32_t frames, std::int64_t arrivalNanos) noexcept;
        std::atomic<std::uint32_t> burstFrames_{0};
        std::atomic<std::int64_t> lastArrivalNanos_{0};
        std::int64_t burstGapNanos_ = 0; // set while the slot is free
    };

    AggregateIo(ObjectId device, std::vector<std::uint32_t> channelsPerTap, double rate, std::uint32_t cycleFrames);
    ~AggregateIo();
    AggregateIo(const AggregateIo&) = delete;
    AggregateIo& operator=(const AggregateIo&) = delete;

    // --- record slots: the pa main loop -------------------------------------------------------------
    // A free slot of tap `tap` for a stream that records from `sink` (the server's index of it),
    // emptied and sized for the tap's channels; nullptr when all are taken.
    Slot* acquireSlot(std::size_t tap, std::uint32_t sink = kUnknownSink);
    // The stream is gone: its slot stops counting and becomes free again.
    void releaseSlot(Slot* slot);
    // After the stream wrote into `slot`: in push mode, runs every whole cycle its streams hold.
    // No lock, no allocation (beyond what the IO procs do).
    void pump(Slot* slot) noexcept;

    // Before any proc starts: whether streams of one sink drive the cycles themselves (see the
    // class comment), and after how many cycles without a pushed cycle they count as paused. Off
    // by default.
    void setPushWithinOneSink(bool enabled, std::uint32_t watchCycles = kPushWatchCycles);
    // Whether streams feed cycles that run on the IO thread's clock, out of a jitter reserve the
    // pa main loop must keep filled (not pushed by the streams of one sink). Any thread.
    bool waitsOnClock() const;

    // --- IO procs: any thread but an IO thread (stopProc also from inside an IO proc) ---------------
    // illegalOperation when kMaxIoProcs are registered.
    Status addProc(IoProcId id, IoProc proc);
    // Stops it (synchronously) and forgets it; false for an unknown id.
    bool removeProc(IoProcId id);
    bool hasProc(IoProcId id) const;
    // Starting a running proc does nothing. badObject for an unknown id.
    Status startProc(IoProcId id);
    // Synchronous, except from inside an IO proc (then the proc may be inside its last call).
    Status stopProc(IoProcId id);

    // --- observers: any thread ----------------------------------------------------------------------
    // The aggregate whose IO thread calls this, or nullptr on any other thread (stopDevice from
    // inside an IO proc must neither lock nor wait).
    static AggregateIo* current() noexcept;
    ObjectId device() const noexcept { return device_; }
    bool running() const;
    // The rate the cycles run at; setRate applies from the next cycle on.
    double rate() const noexcept { return rate_.load(std::memory_order_relaxed); }
    void setRate(double rate) noexcept { rate_.store(rate, std::memory_order_relaxed); }
    std::uint32_t cycleFrames() const noexcept { return cycleFrames_; }
    // Frames a sample spends in the rings before a cycle hands it out (the jitter reserve).
    std::uint32_t bufferedFrames() const noexcept { return cycleFrames_ * kPrefillCycles; }
    // The input latency the device reports: the reserve on the clock, none while the streams
    // push their cycles.
    std::uint32_t latencyFrames() const noexcept
    {
        return pushMode_.load(std::memory_order_acquire) ? 0u : bufferedFrames();
    }
    std::uint64_t cycles() const noexcept { return cycles_.load(std::memory_order_relaxed); }
    // Cycles that ran on the pa main loop because the streams delivered them (not padding).
    std::uint64_t pushedCycles() const noexcept { return pushedCycles_.load(std::memory_order_relaxed); }

private:
    struct ProcEntry {
        IoProcId id = kNoIoProc;
        IoProc proc;
        CallGate gate;
        std::atomic<bool> running{false};
    };
    struct Tap {
        std::uint32_t channels = 0;
        std::vector<std::unique_ptr<Slot>> slots;
        std::vector<float> mix; // cycleFrames x channels, written by the IO thread
    };

    // The right to cycle (the IO thread and a pump take turns). tryTake: false when someone else
    // holds it.
    bool tryTakeCycleRight() noexcept;
    void takeCycleRight() noexcept; // waits; never on the IO thread or the pa main loop
    void giveCycleRight() noexcept;
    void updatePushMode() noexcept; // controlMutex_ held
    bool oneSink() const noexcept;  // controlMutex_ held: every active slot records from one sink
    bool pushing() const noexcept;
    // IO thread, holding the cycle right: after push mode, the slots fill their reserve afresh.
    void reprimeSlots() noexcept;
    void freeRetiredSlots() noexcept;
    // Holding the cycle right, in push mode: every cycle the live streams hold, after pausing the
    // streams that lag and letting back those that hold a cycle again.
    void runPushedCycles() noexcept;
    bool nextPushedCycleReady() noexcept;
    // Holding the cycle right, after push mode began (again): every active stream is waited for.
    void adoptPushStart() noexcept;
    // Holding the cycle right: streams that got their first data line up with the others.
    void startNewStreams() noexcept;
    // What `slot` holds from renders before the one at `render` (its lead counted as held).
    static std::uint32_t olderFrames(const Slot& slot, std::int64_t render) noexcept;
    void pushCycle() noexcept;
    void callProcs(const IoTimes& times) noexcept;
    // IO thread: waits until woken or `timeout` passed (forever when zero).
    void waitForWake(std::uint64_t seen, std::chrono::nanoseconds timeout);
    std::uint64_t wakeupsSeen();

    // IO thread, push mode. Watches the streams; once they drove no cycle for a whole watch, pads
    // the pause so far with silence. Returns where the clock-driven cycles go on from.
    std::int64_t watchStream(double cycleNanos) noexcept;
    // Holding the cycle right: silent cycles from `sinceNanos` up to `nowNanos`; returns the end
    // of the last one.
    std::int64_t padPause(std::int64_t sinceNanos, std::int64_t nowNanos, double cycleNanos) noexcept;
    // While paused: the next cycle after the one that ended at `lastEnd`, at its time; returns its end.
    std::int64_t padNext(std::int64_t lastEnd, double cycleNanos) noexcept;
    // Holding the cycle right, while paused: the streams' whole cycles when one holds a cycle
    // again (they drive from then on), else one silent cycle starting at `startNanos`.
    void padOrResume(std::int64_t startNanos) noexcept;
    void padCycle(std::int64_t startNanos) noexcept;
    // Holding the cycle right: whether some active stream holds a whole cycle.
    bool anyStreamHoldsACycle() const noexcept;
    // Holding the cycle right: the pause is over; the streams that hold a cycle drive, the others
    // stay paused until they do.
    void endPause() noexcept;

    bool onIoThread() const noexcept;
    std::shared_ptr<ProcEntry> findProc(IoProcId id) const; // controlMutex_ held
    bool anyRunning() const noexcept;
    void wakeThread() noexcept;
    void startThread();         // lifecycleMutex_ held
    void joinThread();          // lifecycleMutex_ held
    void sweepSlots() noexcept; // no IO thread runs

    // The IO thread.
    void run() noexcept;
    void cycle(std::int64_t deadlineNanos) noexcept;
    // Sums the tap's slots into its buffer; answers its first slot that delivered a full cycle.
    const Slot* mixTap(Tap& tap) noexcept;
    void followReference(const Slot* reference) noexcept;

    const ObjectId device_;
    const std::uint32_t cycleFrames_;
    std::atomic<double> rate_;

    // Serialises starting, stopping and joining the IO thread; held while joining. Never taken on
    // the IO thread or the pa main loop.
    std::mutex lifecycleMutex_;
    // Guards taking and giving back slots, the proc list and threadActive_. Held briefly; never
    // while joining; never taken on the IO thread.
    mutable std::mutex controlMutex_;
    std::vector<std::shared_ptr<ProcEntry>> procs_;
    // Procs removed while an IO thread may still hold their pointer; freed after the next join.
    std::vector<std::shared_ptr<ProcEntry>> retiredProcs_;
    bool threadActive_ = false; // an IO thread was started and not yet joined
    std::thread thread_;         // lifecycleMutex_

    // Read by the IO thread without locks. Written under controlMutex_ (release), read with acquire.
    std::array<std::atomic<ProcEntry*>, kMaxIoProcs> procSlots_{};
    std::atomic<bool> stopRequested_{false}; // written by stoppers, read by the IO thread
    // Bumped (and notified) by whoever starts a proc, stops the thread or ends push mode; the idle
    // or watching IO thread waits on it.
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    std::uint64_t wakeups_ = 0; // wakeMutex_

    // Push mode. The settings and the slot count change under controlMutex_; the flags are read
    // by the pa main loop and the IO thread.
    bool pushAllowed_ = false;       // controlMutex_
    std::size_t activeSlots_ = 0;    // controlMutex_
    std::atomic<bool> pushMode_{false};   // push allowed, the active slots record from one sink
    std::atomic<bool> pushStalled_{false}; // every stream went quiet: the IO thread pads meanwhile
    // Bumped whenever push mode begins; the cycle-right holder compares it with pushStartSeen_.
    std::atomic<std::uint64_t> pushStarts_{0};
    std::atomic<std::uint64_t> pushedCycles_{0};
    // When the stream last drove a cycle, or the watch began (CLOCK_MONOTONIC ns). Written by the
    // pushing thread and by the IO thread when it starts to watch; read by the IO thread.
    std::atomic<std::int64_t> lastPushNanos_{0};
    std::atomic<std::uint32_t> pushWatchCycles_{kPushWatchCycles};
    std::atomic<std::uint32_t> pushLagCycles_{kPushLagCycles};
    // Held by whoever runs a cycle or touches the slots' consumer state (IO thread, pump, sweep).
    std::atomic<bool> cycleBusy_{false};
    // Cycle-right holder only: the smoothed stamp of the last pushed cycle.
    bool havePushStamp_ = false;
    double pushStamp_ = 0;
    std::uint64_t pushStartSeen_ = 0;

    // IO thread only (and the sweeper while no IO thread runs). Taps are fixed at construction.
    std::vector<Tap> taps_;
    std::vector<AudioBuffer> buffers_;
    double sampleTime_ = 0;
    const Slot* reference_ = nullptr;
    double referenceFill_ = 0;   // smoothed fill of the reference slot after each cycle
    double referenceTarget_ = 0; // its fill when it became the reference
    double correction_ = 0;      // fraction the next cycle is shortened by (negative: lengthened)
    std::atomic<std::uint64_t> cycles_{0}; // written by the IO thread, read by observers
};

} // namespace quavermint::hal::pulse
