#include "platform/hal/pulse/AggregateIo.h"

#include "platform/hal/HostTime.h"
#include "platform/hal/pulse/RealtimeThread.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

namespace quavermint::hal::pulse {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// How far the cycle length may follow the reference stream, and how fast.
constexpr double kMaxCorrection = 0.002;
constexpr double kFillSmoothing = 0.01;
// A thread more than this many cycles late gives up catching up and starts afresh from now.
constexpr std::int64_t kMaxLateCycles = 4;

thread_local AggregateIo* currentIo = nullptr; // the aggregate whose IO thread this is

std::int64_t monotonicNanos() noexcept { return static_cast<std::int64_t>(hostTimeNow()); }

void sleepUntil(std::int64_t nanos) noexcept
{
    timespec when{};
    when.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
    when.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}
} // namespace

AggregateIo::AggregateIo(ObjectId device, std::vector<std::uint32_t> channelsPerTap, double rate,
                         std::uint32_t cycleFrames)
    : device_(device), cycleFrames_(cycleFrames), rate_(rate)
{
    taps_.resize(channelsPerTap.size());
    buffers_.resize(channelsPerTap.size());
    for (std::size_t t = 0; t < taps_.size(); ++t) {
        Tap& tap = taps_[t];
        tap.channels = std::max<std::uint32_t>(channelsPerTap[t], 1);
        tap.mix.assign(static_cast<std::size_t>(cycleFrames_) * tap.channels, 0.0f);
        for (std::size_t s = 0; s < kMaxStreamsPerTap; ++s) {
            tap.slots.push_back(std::make_unique<Slot>());
        }
        buffers_[t] = AudioBuffer{tap.channels, static_cast<std::uint32_t>(tap.mix.size() * sizeof(float)),
                                  tap.mix.data()};
    }
}

AggregateIo::~AggregateIo()
{
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(controlMutex_);
        for (auto& entry : procs_) {
            entry->running.store(false, std::memory_order_release);
        }
    }
    joinThread();
}

// --- record slots -------------------------------------------------------------------------------------

void AggregateIo::Slot::write(const float* interleaved, std::uint32_t frames, std::int64_t arrivalNanos) noexcept
{
    ring_.write(interleaved, frames);
    noteArrival(frames, arrivalNanos);
}

void AggregateIo::Slot::write(const float* interleaved, std::uint32_t frames) noexcept
{
    write(interleaved, frames, monotonicNanos());
}

void AggregateIo::Slot::writeSilence(std::uint32_t frames) noexcept
{
    ring_.writeSilence(frames);
    noteArrival(frames, monotonicNanos());
}

void AggregateIo::Slot::noteArrival(std::uint32_t frames, std::int64_t arrivalNanos) noexcept
{
    const std::int64_t last = lastArrivalNanos_.load(std::memory_order_relaxed);
    const bool sameBurst = last != 0 && arrivalNanos - last <= burstGapNanos_;
    burstFrames_.store((sameBurst ? burstFrames_.load(std::memory_order_relaxed) : 0) + frames,
                       std::memory_order_relaxed);
    lastArrivalNanos_.store(arrivalNanos, std::memory_order_release);
}

AggregateIo::Slot* AggregateIo::acquireSlot(std::size_t tapIndex, std::uint32_t sink)
{
    std::lock_guard lock(controlMutex_);
    if (tapIndex >= taps_.size()) {
        return nullptr;
    }
    Tap& tap = taps_[tapIndex];
    for (auto& slot : tap.slots) {
        if (slot->state_.load(std::memory_order_acquire) != Slot::kFree) {
            continue;
        }
        if (slot->ring_.channels() != tap.channels || slot->ring_.capacityFrames() == 0) {
            slot->ring_.allocate(tap.channels, cycleFrames_ * kRingCycles);
        } else {
            slot->ring_.discardAll();
        }
        slot->primed_ = false;
        slot->reserve_ = bufferedFrames();
        slot->live_ = true; // pushed cycles wait for a new stream until it lags
        slot->lead_ = 0;
        slot->started_.store(false, std::memory_order_relaxed);
        slot->sink_ = sink;
        // Chunks of one render come back to back; renders are a cycle or more apart.
        slot->burstGapNanos_ = static_cast<std::int64_t>(cycleFrames_ * static_cast<double>(kNanosPerSecond)
                                                         / std::max(rate(), 1.0) / 4);
        slot->burstFrames_.store(0, std::memory_order_relaxed);
        slot->lastArrivalNanos_.store(0, std::memory_order_relaxed);
        slot->state_.store(Slot::kActive, std::memory_order_release);
        ++activeSlots_;
        updatePushMode();
        return slot.get();
    }
    return nullptr;
}

void AggregateIo::releaseSlot(Slot* slot)
{
    if (slot == nullptr) {
        return;
    }
    std::lock_guard lock(controlMutex_);
    activeSlots_ -= activeSlots_ > 0 ? 1 : 0;
    if (threadActive_) {
        slot->state_.store(Slot::kRetired, std::memory_order_release); // the IO thread frees it
    } else {
        slot->ring_.discardAll();
        slot->primed_ = false;
        slot->state_.store(Slot::kFree, std::memory_order_release);
    }
    updatePushMode();
}

void AggregateIo::setPushWithinOneSink(bool enabled, std::uint32_t watchCycles)
{
    std::lock_guard lock(controlMutex_);
    const std::uint32_t watch = std::max<std::uint32_t>(watchCycles, 1);
    pushWatchCycles_.store(watch, std::memory_order_relaxed);
    pushLagCycles_.store(std::clamp<std::uint32_t>(watch / 2, 1, kPushLagCycles), std::memory_order_relaxed);
    pushAllowed_ = enabled;
    updatePushMode();
}

void AggregateIo::updatePushMode() noexcept
{
    const bool push = pushAllowed_ && activeSlots_ > 0 && (activeSlots_ == 1 || oneSink());
    const bool was = pushMode_.exchange(push, std::memory_order_acq_rel);
    if (push && !was) {
        pushStarts_.fetch_add(1, std::memory_order_release);
    }
    if (was && !push) {
        wakeThread(); // the clock-driven cycles take over at once
    }
}

bool AggregateIo::oneSink() const noexcept
{
    std::uint32_t sink = kUnknownSink;
    for (const Tap& tap : taps_) {
        for (const auto& slot : tap.slots) {
            if (slot->state_.load(std::memory_order_acquire) != Slot::kActive) {
                continue;
            }
            if (slot->sink_ == kUnknownSink || (sink != kUnknownSink && slot->sink_ != sink)) {
                return false;
            }
            sink = slot->sink_;
        }
    }
    return sink != kUnknownSink;
}

bool AggregateIo::waitsOnClock() const
{
    std::lock_guard lock(controlMutex_);
    return activeSlots_ > 0 && !pushMode_.load(std::memory_order_acquire);
}

bool AggregateIo::pushing() const noexcept
{
    return pushMode_.load(std::memory_order_acquire) && !pushStalled_.load(std::memory_order_acquire);
}

bool AggregateIo::tryTakeCycleRight() noexcept
{
    bool expected = false;
    return cycleBusy_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
}

void AggregateIo::takeCycleRight() noexcept
{
    while (!tryTakeCycleRight()) {
        cycleBusy_.wait(true, std::memory_order_relaxed);
    }
}

void AggregateIo::giveCycleRight() noexcept
{
    cycleBusy_.store(false, std::memory_order_release);
    cycleBusy_.notify_all();
}

void AggregateIo::sweepSlots() noexcept
{
    takeCycleRight(); // a pump may be finishing on the pa main loop
    for (Tap& tap : taps_) {
        for (auto& slot : tap.slots) {
            slot->ring_.discardAll(); // what came while nobody read is stale
            slot->primed_ = false;
            slot->reserve_ = bufferedFrames();
            slot->live_ = true;
            slot->lead_ = 0;
            slot->started_.store(false, std::memory_order_relaxed);
            int retired = Slot::kRetired;
            slot->state_.compare_exchange_strong(retired, Slot::kFree, std::memory_order_acq_rel);
        }
    }
    reference_ = nullptr;
    correction_ = 0;
    havePushStamp_ = false;
    pushStalled_.store(false, std::memory_order_release);
    giveCycleRight();
}

// --- IO procs -------------------------------------------------------------------------------------------

Status AggregateIo::addProc(IoProcId id, IoProc proc)
{
    std::lock_guard lock(controlMutex_);
    for (auto& slot : procSlots_) {
        if (slot.load(std::memory_order_acquire) != nullptr) {
            continue;
        }
        auto entry = std::make_shared<ProcEntry>();
        entry->id = id;
        entry->proc = std::move(proc);
        procs_.push_back(entry);
        slot.store(entry.get(), std::memory_order_release);
        return Status::ok;
    }
    return Status::illegalOperation;
}

bool AggregateIo::removeProc(IoProcId id)
{
    std::unique_lock lifecycle(lifecycleMutex_);
    std::shared_ptr<ProcEntry> entry;
    bool stopThread = false;
    {
        std::lock_guard lock(controlMutex_);
        entry = findProc(id);
        if (!entry) {
            return false;
        }
        entry->running.store(false, std::memory_order_release);
        for (auto& slot : procSlots_) {
            if (slot.load(std::memory_order_acquire) == entry.get()) {
                slot.store(nullptr, std::memory_order_release);
            }
        }
        std::erase(procs_, entry);
        retiredProcs_.push_back(entry);
        stopThread = !anyRunning();
    }
    entry->gate.close();
    if (stopThread) {
        joinThread();
    }
    return true;
}

bool AggregateIo::hasProc(IoProcId id) const
{
    std::lock_guard lock(controlMutex_);
    return findProc(id) != nullptr;
}

Status AggregateIo::startProc(IoProcId id)
{
    std::lock_guard lifecycle(lifecycleMutex_);
    std::shared_ptr<ProcEntry> entry;
    {
        std::lock_guard lock(controlMutex_);
        entry = findProc(id);
    }
    if (!entry) {
        return Status::badObject;
    }
    if (entry->running.load(std::memory_order_acquire)) {
        return Status::ok;
    }
    entry->gate.reopen();
    entry->running.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        wakeThread(); // it may idle since its procs stopped themselves
    } else {
        startThread();
    }
    return Status::ok;
}

Status AggregateIo::stopProc(IoProcId id)
{
    if (onIoThread()) {
        // From inside an IO proc: no lock, no wait. The thread idles once nothing runs.
        for (auto& slot : procSlots_) {
            ProcEntry* entry = slot.load(std::memory_order_acquire);
            if (entry != nullptr && entry->id == id) {
                entry->running.store(false, std::memory_order_release);
                return Status::ok;
            }
        }
        return Status::badObject;
    }
    std::lock_guard lifecycle(lifecycleMutex_);
    std::shared_ptr<ProcEntry> entry;
    {
        std::lock_guard lock(controlMutex_);
        entry = findProc(id);
    }
    if (!entry) {
        return Status::badObject;
    }
    entry->running.store(false, std::memory_order_release);
    entry->gate.close();
    if (!anyRunning()) {
        joinThread();
    }
    return Status::ok;
}

bool AggregateIo::running() const { return anyRunning(); }

bool AggregateIo::anyRunning() const noexcept
{
    for (const auto& slot : procSlots_) {
        const ProcEntry* entry = slot.load(std::memory_order_acquire);
        if (entry != nullptr && entry->running.load(std::memory_order_acquire)) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<AggregateIo::ProcEntry> AggregateIo::findProc(IoProcId id) const
{
    for (const auto& entry : procs_) {
        if (entry->id == id) {
            return entry;
        }
    }
    return nullptr;
}

bool AggregateIo::onIoThread() const noexcept { return currentIo == this; }

AggregateIo* AggregateIo::current() noexcept { return currentIo; }

void AggregateIo::wakeThread() noexcept
{
    {
        std::lock_guard lock(wakeMutex_);
        ++wakeups_;
    }
    wakeCondition_.notify_all();
}

std::uint64_t AggregateIo::wakeupsSeen()
{
    std::lock_guard lock(wakeMutex_);
    return wakeups_;
}

void AggregateIo::waitForWake(std::uint64_t seen, std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(wakeMutex_);
    const auto woken = [&] { return wakeups_ != seen; };
    if (timeout.count() > 0) {
        wakeCondition_.wait_for(lock, timeout, woken);
    } else {
        wakeCondition_.wait(lock, woken);
    }
}

void AggregateIo::startThread()
{
    {
        std::lock_guard lock(controlMutex_);
        sweepSlots();
        threadActive_ = true;
    }
    stopRequested_.store(false, std::memory_order_release);
    thread_ = std::thread([this] { run(); });
}

void AggregateIo::joinThread()
{
    stopRequested_.store(true, std::memory_order_release);
    wakeThread();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(controlMutex_);
    threadActive_ = false;
    sweepSlots();
    retiredProcs_.clear();
}

// --- the IO thread ----------------------------------------------------------------------------------

void AggregateIo::run() noexcept
{
    currentIo = this;
    promoteToRealtime();
    enum class Mode { idle, watching, padding, clocked };
    Mode mode = Mode::idle;
    std::int64_t deadline = monotonicNanos();
    while (!stopRequested_.load(std::memory_order_acquire)) {
        const double cycleNanos = static_cast<double>(cycleFrames_) * static_cast<double>(kNanosPerSecond)
            / std::max(rate_.load(std::memory_order_relaxed), 1.0);
        if (!anyRunning()) {
            // Idle until a proc starts or the thread is stopped.
            const std::uint64_t seen = wakeupsSeen();
            if (!anyRunning() && !stopRequested_.load(std::memory_order_acquire)) {
                waitForWake(seen, std::chrono::nanoseconds(0));
            }
            mode = Mode::idle;
            continue;
        }
        if (pushMode_.load(std::memory_order_acquire) && !pushStalled_.load(std::memory_order_acquire)) {
            if (mode == Mode::idle || mode == Mode::clocked) {
                lastPushNanos_.store(monotonicNanos(), std::memory_order_release); // the watch begins
            }
            mode = Mode::watching;
            deadline = watchStream(cycleNanos);
            continue;
        }
        if (pushMode_.load(std::memory_order_acquire)) {
            mode = Mode::padding;
            deadline = padNext(deadline, cycleNanos);
            continue;
        }
        const auto period = static_cast<std::int64_t>(cycleNanos * (1.0 - correction_));
        if (mode != Mode::clocked) {
            deadline = monotonicNanos(); // time starts afresh
        }
        deadline += period;
        const std::int64_t now = monotonicNanos();
        if (now - deadline > kMaxLateCycles * period) {
            deadline = now; // far behind (the machine stalled): start afresh rather than rush
        }
        sleepUntil(deadline);
        if (pushing() || !tryTakeCycleRight()) {
            continue; // the stream drives the cycles again
        }
        if (mode == Mode::watching || mode == Mode::padding) {
            reprimeSlots();
        }
        mode = Mode::clocked;
        cycle(deadline);
        giveCycleRight();
    }
    currentIo = nullptr;
}

std::int64_t AggregateIo::watchStream(double cycleNanos) noexcept
{
    const std::uint64_t seen = wakeupsSeen();
    const std::uint64_t pushedBefore = pushedCycles_.load(std::memory_order_acquire);
    const std::int64_t last = lastPushNanos_.load(std::memory_order_acquire);
    const auto watch = static_cast<std::int64_t>(cycleNanos * pushWatchCycles_.load(std::memory_order_relaxed));
    const std::int64_t now = monotonicNanos();
    if (now - last < watch) {
        waitForWake(seen, std::chrono::nanoseconds(last + watch - now));
        return now;
    }
    if (!tryTakeCycleRight()) {
        return now; // a pump is under way: the stream delivers
    }
    std::int64_t padded = now;
    if (pushing() && anyRunning() && pushedCycles_.load(std::memory_order_acquire) == pushedBefore) {
        pushStalled_.store(true, std::memory_order_release);
        padded = padPause(last, now, cycleNanos);
    }
    giveCycleRight();
    return padded;
}

std::int64_t AggregateIo::padNext(std::int64_t lastEnd, double cycleNanos) noexcept
{
    // One cycle per cycle time, caught up when the thread was held up, up to a ring's worth.
    const auto cycle = static_cast<std::int64_t>(cycleNanos);
    const std::int64_t end = std::max(lastEnd, monotonicNanos() - cycle * kRingCycles) + cycle;
    sleepUntil(end);
    if (tryTakeCycleRight()) {
        if (pushMode_.load(std::memory_order_acquire) && pushStalled_.load(std::memory_order_acquire)) {
            padOrResume(end - cycle);
        }
        giveCycleRight();
    }
    return end;
}

std::int64_t AggregateIo::padPause(std::int64_t sinceNanos, std::int64_t nowNanos, double cycleNanos) noexcept
{
    // Longer than the ring is no pause of the stream but a machine that stood still: that much
    // silence at once would only hold up the procs.
    const auto due = std::min<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(nowNanos - sinceNanos) / cycleNanos),
                                            kRingCycles);
    std::int64_t start = nowNanos - static_cast<std::int64_t>(static_cast<double>(due) * cycleNanos);
    for (std::int64_t i = 0; i < due && anyRunning(); ++i) {
        padCycle(start);
        start += static_cast<std::int64_t>(cycleNanos);
    }
    return start;
}

void AggregateIo::padOrResume(std::int64_t startNanos) noexcept
{
    freeRetiredSlots();
    adoptPushStart();
    startNewStreams();
    if (!anyStreamHoldsACycle()) {
        padCycle(startNanos);
        return;
    }
    endPause(); // it delivers again: it drives
    while (anyRunning() && nextPushedCycleReady()) {
        pushCycle();
    }
}

void AggregateIo::padCycle(std::int64_t startNanos) noexcept
{
    for (Tap& tap : taps_) {
        std::fill(tap.mix.begin(), tap.mix.end(), 0.0f);
    }
    // The stamps go on from the last cycle, one cycle each, so that the streams' cycles after the
    // pause find them where they left off.
    const double rate = std::max(rate_.load(std::memory_order_relaxed), 1.0);
    const double cycleNanos = static_cast<double>(cycleFrames_) * static_cast<double>(kNanosPerSecond) / rate;
    pushStamp_ = havePushStamp_ ? pushStamp_ + cycleNanos : static_cast<double>(startNanos);
    havePushStamp_ = true;
    IoTimes times;
    times.now = hostTimeNow();
    times.inputTime = static_cast<HostTime>(std::max(pushStamp_, 0.0));
    times.inputSampleTime = sampleTime_;
    callProcs(times);
    sampleTime_ += cycleFrames_;
    cycles_.fetch_add(1, std::memory_order_relaxed);
}

bool AggregateIo::anyStreamHoldsACycle() const noexcept
{
    for (const Tap& tap : taps_) {
        for (const auto& slot : tap.slots) {
            if (slot->state_.load(std::memory_order_acquire) == Slot::kActive && slot->ring_.readable() >= cycleFrames_) {
                return true;
            }
        }
    }
    return false;
}

void AggregateIo::endPause() noexcept
{
    // Every stream starts afresh: those that hold data line up by when it came, the others as
    // soon as theirs comes.
    pushStalled_.store(false, std::memory_order_release);
    for (Tap& tap : taps_) {
        for (auto& slot : tap.slots) {
            if (slot->state_.load(std::memory_order_acquire) == Slot::kActive) {
                slot->live_ = false;
                slot->lead_ = 0;
                slot->started_.store(false, std::memory_order_relaxed);
            }
        }
    }
    startNewStreams();
}

void AggregateIo::reprimeSlots() noexcept
{
    for (Tap& tap : taps_) {
        for (auto& slot : tap.slots) {
            // A free slot belongs to whoever takes it next.
            if (slot->state_.load(std::memory_order_acquire) == Slot::kActive) {
                slot->primed_ = false;
                slot->reserve_ = bufferedFrames();
                slot->lead_ = 0; // when the streams push again, they line up afresh
                slot->started_.store(false, std::memory_order_relaxed);
            }
        }
    }
    reference_ = nullptr;
    correction_ = 0;
    havePushStamp_ = false;
    pushStalled_.store(false, std::memory_order_release); // a pause ends with push mode
}

void AggregateIo::pump(Slot* slot) noexcept
{
    // A started slot that holds less than a cycle cannot complete one: only a whole cycle, or a
    // stream's first data, changes what the cycles wait for.
    if (slot == nullptr || !pushMode_.load(std::memory_order_acquire) || !anyRunning()
        || (slot->ring_.readable() < cycleFrames_ && slot->started_.load(std::memory_order_relaxed))
        || !tryTakeCycleRight()) {
        return;
    }
    if (!stopRequested_.load(std::memory_order_acquire) && pushMode_.load(std::memory_order_acquire)) {
        AggregateIo* const outer = currentIo;
        currentIo = this;
        runPushedCycles();
        currentIo = outer;
    }
    giveCycleRight();
}

void AggregateIo::runPushedCycles() noexcept
{
    freeRetiredSlots();
    adoptPushStart();
    startNewStreams();
    // The pause ends once a stream holds a whole cycle, as the IO thread's padding sees it: ended
    // earlier, with no cycle to push, the watch would find the same pause again and pad it twice.
    if (pushStalled_.load(std::memory_order_acquire) && anyStreamHoldsACycle()) {
        endPause(); // a paused stream drives again at once
    }
    while (anyRunning() && nextPushedCycleReady()) {
        pushCycle();
    }
}

void AggregateIo::adoptPushStart() noexcept
{
    const std::uint64_t starts = pushStarts_.load(std::memory_order_acquire);
    if (starts == pushStartSeen_) {
        return;
    }
    pushStartSeen_ = starts;
    for (Tap& tap : taps_) {
        for (auto& slot : tap.slots) {
            if (slot->state_.load(std::memory_order_acquire) == Slot::kActive) {
                slot->live_ = true;
            }
        }
    }
}

void AggregateIo::startNewStreams() noexcept
{
    // The newest render any stream got, and what each stream holds from the renders before it:
    // chunks of one render came to every stream at about the same time, so the older frames end
    // at the same point of the sink's timeline. A new stream gets silence for what it lacks.
    const auto starting = [](const Slot& slot) {
        return slot.state_.load(std::memory_order_acquire) == Slot::kActive
            && !slot.started_.load(std::memory_order_relaxed) && slot.ring_.readable() > 0;
    };
    const auto counted = [&](const Slot& slot) {
        return starting(slot)
            || (slot.state_.load(std::memory_order_acquire) == Slot::kActive && slot.live_
                && slot.started_.load(std::memory_order_relaxed));
    };
    bool any = false;
    std::int64_t render = std::numeric_limits<std::int64_t>::min();
    for (const Tap& tap : taps_) {
        for (const auto& slot : tap.slots) {
            if (starting(*slot)) {
                any = true;
            }
            if (counted(*slot)) {
                render = std::max(render, slot->lastArrivalNanos_.load(std::memory_order_acquire));
            }
        }
    }
    if (!any) {
        return;
    }
    std::uint32_t target = 0;
    for (const Tap& tap : taps_) {
        for (const auto& slot : tap.slots) {
            if (counted(*slot)) {
                target = std::max(target, olderFrames(*slot, render));
            }
        }
    }
    for (Tap& tap : taps_) {
        for (auto& slot : tap.slots) {
            if (starting(*slot)) {
                slot->lead_ = target - olderFrames(*slot, render);
                slot->live_ = true;
                slot->started_.store(true, std::memory_order_relaxed);
            }
        }
    }
}

std::uint32_t AggregateIo::olderFrames(const Slot& slot, std::int64_t render) noexcept
{
    const std::uint32_t held = slot.ring_.readable() + slot.lead_;
    const std::int64_t last = slot.lastArrivalNanos_.load(std::memory_order_acquire);
    const bool gotIt = render - last <= slot.burstGapNanos_; // its chunk of that render came
    return held - std::min(held, gotIt ? slot.burstFrames_.load(std::memory_order_relaxed) : 0u);
}

bool AggregateIo::nextPushedCycleReady() noexcept
{
    std::uint32_t least = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t most = 0;
    for (Tap& tap : taps_) {
        for (auto& slot : tap.slots) {
            if (slot->state_.load(std::memory_order_acquire) != Slot::kActive) {
                continue;
            }
            const std::uint32_t held = slot->ring_.readable() + slot->lead_;
            slot->live_ = slot->live_ || held >= cycleFrames_; // a paused stream that delivers again
            if (slot->live_) {
                least = std::min(least, held);
                most = std::max(most, held);
            }
        }
    }
    if (most < cycleFrames_) {
        return false; // nobody holds a cycle (or nobody is live)
    }
    if (least >= cycleFrames_) {
        return true;
    }
    if (most < cycleFrames_ * pushLagCycles_.load(std::memory_order_relaxed)) {
        return false; // the others wait for the streams that have yet to deliver this cycle
    }
    // The streams short of a cycle delivered nothing while another stream of their sink
    // delivered a lag's worth: their players stopped. The others go on without them.
    for (Tap& tap : taps_) {
        for (auto& slot : tap.slots) {
            if (slot->state_.load(std::memory_order_acquire) == Slot::kActive
                && slot->ring_.readable() + slot->lead_ < cycleFrames_) {
                slot->live_ = false;
                slot->lead_ = 0;
                // One that holds nothing lines up afresh when its data comes; one that holds part
                // of a cycle goes on from there once it holds a whole one.
                slot->started_.store(slot->ring_.readable() > 0, std::memory_order_relaxed);
            }
        }
    }
    return true;
}

void AggregateIo::freeRetiredSlots() noexcept
{
    for (Tap& tap : taps_) {
        for (auto& slot : tap.slots) {
            if (slot->state_.load(std::memory_order_acquire) == Slot::kRetired) {
                slot->ring_.discardAll();
                slot->primed_ = false;
                slot->state_.store(Slot::kFree, std::memory_order_release);
            }
        }
    }
}

void AggregateIo::pushCycle() noexcept
{
    const double rate = std::max(rate_.load(std::memory_order_relaxed), 1.0);
    const std::uint32_t highWater = cycleFrames_ * kHighWaterCycles;
    std::uint32_t queued = 0; // the most any live stream held before this cycle read
    for (Tap& tap : taps_) {
        std::fill(tap.mix.begin(), tap.mix.end(), 0.0f);
        for (auto& slot : tap.slots) {
            if (slot->state_.load(std::memory_order_acquire) != Slot::kActive || !slot->live_) {
                continue;
            }
            std::uint32_t available = slot->ring_.readable();
            if (available > highWater) {
                slot->ring_.skip(available - cycleFrames_);
                available = cycleFrames_;
            }
            const std::uint32_t silent = std::min(slot->lead_, cycleFrames_);
            slot->lead_ -= silent;
            slot->ring_.readAdd(tap.mix.data() + static_cast<std::size_t>(silent) * tap.channels, cycleFrames_ - silent);
            queued = std::max(queued, available + silent);
        }
    }

    // The cycle's first frame came in as many frames ago as were queued before this read (the
    // oldest of the streams: the others were waited for). The stamps follow that measure slowly,
    // so that they advance by about one cycle each, unless it jumps by more than a cycle (the
    // streams paused or the loop was held up).
    const double cycleNanos = static_cast<double>(cycleFrames_) * static_cast<double>(kNanosPerSecond) / rate;
    const auto now = static_cast<double>(monotonicNanos());
    const double measured = now - static_cast<double>(queued) * static_cast<double>(kNanosPerSecond) / rate;
    const double predicted = pushStamp_ + cycleNanos;
    if (havePushStamp_ && std::abs(measured - predicted) < cycleNanos) {
        pushStamp_ = predicted + (measured - predicted) * kFillSmoothing;
    } else {
        pushStamp_ = measured;
    }
    havePushStamp_ = true;

    IoTimes times;
    times.now = hostTimeNow();
    times.inputTime = static_cast<HostTime>(std::max(pushStamp_, 0.0));
    times.inputSampleTime = sampleTime_;
    callProcs(times);
    sampleTime_ += cycleFrames_;
    cycles_.fetch_add(1, std::memory_order_relaxed);
    lastPushNanos_.store(monotonicNanos(), std::memory_order_release);
    pushedCycles_.fetch_add(1, std::memory_order_release);
}

void AggregateIo::cycle(std::int64_t deadlineNanos) noexcept
{
    const Slot* reference = nullptr;
    for (Tap& tap : taps_) {
        const Slot* candidate = mixTap(tap);
        reference = reference != nullptr ? reference : candidate;
    }
    followReference(reference);

    // The first frame of a cycle came in as many frames ago as were queued before the cycle read
    // it: taken as the reference stream's level when it became the reference, so that the stamps
    // advance by exactly one cycle each (the reserve while no stream delivers).
    const double rate = std::max(rate_.load(std::memory_order_relaxed), 1.0);
    const double queued = reference_ != nullptr ? referenceTarget_ + cycleFrames_
                                                : static_cast<double>(cycleFrames_ + bufferedFrames());
    const auto heldNanos = static_cast<std::int64_t>(queued * static_cast<double>(kNanosPerSecond) / rate);
    IoTimes times;
    times.now = hostTimeNow();
    times.inputTime = static_cast<HostTime>(std::max<std::int64_t>(deadlineNanos - heldNanos, 0));
    times.inputSampleTime = sampleTime_;
    callProcs(times);
    sampleTime_ += cycleFrames_;
    cycles_.fetch_add(1, std::memory_order_relaxed);
}

void AggregateIo::callProcs(const IoTimes& times) noexcept
{
    const BufferList input{std::span<const AudioBuffer>(buffers_)};
    for (auto& slot : procSlots_) {
        ProcEntry* entry = slot.load(std::memory_order_acquire);
        if (entry == nullptr || !entry->running.load(std::memory_order_acquire)) {
            continue;
        }
        GateCall call(entry->gate);
        if (!call) {
            continue;
        }
        try {
            entry->proc(device_, times, &input);
        } catch (...) {
            // An IO proc must not throw; nothing can be reported from here, the next cycle goes on.
        }
    }
}

const AggregateIo::Slot* AggregateIo::mixTap(Tap& tap) noexcept
{
    const Slot* delivered = nullptr;
    std::fill(tap.mix.begin(), tap.mix.end(), 0.0f);
    const std::uint32_t highWater = cycleFrames_ * kHighWaterCycles;
    for (auto& slot : tap.slots) {
        const int state = slot->state_.load(std::memory_order_acquire);
        if (state == Slot::kRetired) {
            slot->ring_.discardAll();
            slot->primed_ = false;
            if (reference_ == slot.get()) {
                reference_ = nullptr;
            }
            slot->state_.store(Slot::kFree, std::memory_order_release);
            continue;
        }
        if (state != Slot::kActive) {
            continue;
        }
        std::uint32_t available = slot->ring_.readable();
        if (!slot->primed_) {
            if (available < slot->reserve_) {
                continue; // still filling its reserve: silence for now
            }
            slot->primed_ = true;
        }
        if (available > highWater) {
            slot->ring_.skip(available - slot->reserve_);
            available = slot->reserve_;
        }
        if (slot->ring_.readAdd(tap.mix.data(), cycleFrames_) < cycleFrames_) {
            // Ran dry: the stream paused, or its data came late. Fill a larger reserve first.
            slot->primed_ = false;
            slot->reserve_ = std::min(slot->reserve_ + cycleFrames_, cycleFrames_ * kMaxReserveCycles);
            if (reference_ == slot.get()) {
                reference_ = nullptr; // its fill level starts afresh
            }
        } else if (delivered == nullptr) {
            delivered = slot.get();
        }
    }
    return delivered;
}

void AggregateIo::followReference(const Slot* reference) noexcept
{
    if (reference == nullptr) {
        reference_ = nullptr;
        correction_ = 0;
        return;
    }
    const auto fill = static_cast<double>(reference->ring_.readable());
    if (reference != reference_) {
        reference_ = reference;
        referenceFill_ = fill;
        referenceTarget_ = fill;
        correction_ = 0;
        return;
    }
    referenceFill_ += (fill - referenceFill_) * kFillSmoothing;
    const double excess = (referenceFill_ - referenceTarget_) / (static_cast<double>(cycleFrames_) * kHighWaterCycles);
    correction_ = std::clamp(excess, -1.0, 1.0) * kMaxCorrection;
}

} // namespace quavermint::hal::pulse
