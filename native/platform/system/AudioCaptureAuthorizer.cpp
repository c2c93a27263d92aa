/*
 * Finds out whether a system-wide tap really hears sound by playing a tone and listening for it.
 * measureSystemMixPermission builds tap, aggregate device and IO proc in that order, waits for a
 * first buffer, starts the tone, then polls two atomic counters that the IO thread raises through
 * countProbeCycle. tearDown releases whatever the Probe record holds on every way out. The tone
 * state is separate: it belongs to the object, is guarded by toneMutex_, and can be driven without
 * a measurement. The polling loops go through now() and sleepFor(), so a caller can replace time.
 */
#include "platform/system/AudioCaptureAuthorizer.h"

#include "core/log/Log.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace quavermint {

// Counted by the probe's IO proc on the aggregate's IO thread, read by the measuring thread. Named outside
// the file-local names: the probe, a member of the class, holds them.
struct ProbeCounters {
    // Counts IO cycles that brought data, not single buffers: a cycle with two filled buffers adds
    // one.
    std::atomic<std::uint64_t> buffers{0};
    // The cycles among those in which some sample rose above kSignalThreshold.
    std::atomic<std::uint64_t> signalBuffers{0};
};

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kFirstBufferWait = std::chrono::milliseconds(400);
// Added to the tone's nominal length, so sound that reaches the tap late is still heard.
constexpr auto kToneGrace = std::chrono::milliseconds(700);
constexpr double kDecidingSeconds = 0.25; // less of the tone played: it never reached the output
// Far below the tone: kToneAmplitude is 0.01, ten thousand times this.
constexpr float kSignalThreshold = 1e-6f;

// IO thread, real time: no locks, no allocation, no logging.
void countProbeCycle(ProbeCounters& counters, const hal::BufferList* input) noexcept
{
    if (input == nullptr) {
        return;
    }
    // Both flags span the whole cycle, so the counters below rise by at most one per call.
    bool carriesData = false;
    bool signal = false;
    for (const hal::AudioBuffer& buffer : input->buffers) {
        if (buffer.data == nullptr) {
            continue;
        }
        carriesData = true;
        const std::size_t samples = buffer.byteSize / sizeof(float);
        // Stops at the first audible sample; since signal stays set, later buffers are not scanned
        // either. A buffer of 4096 bytes holds 1024 floats.
        for (std::size_t i = 0; i < samples && !signal; ++i) {
            signal = std::fabs(buffer.data[i]) > kSignalThreshold;
        }
    }
    // A cycle whose buffers all lack data must not count, or the measurement would take the tap
    // for a delivering one and start the tone.
    if (!carriesData) {
        return;
    }
    // Relaxed: plain counters; the measuring thread reads them after its own waits.
    counters.buffers.fetch_add(1, std::memory_order_relaxed);
    if (signal) {
        counters.signalBuffers.fetch_add(1, std::memory_order_relaxed);
    }
}

hal::TapDescription systemWideTap(const char* name)
{
    // The empty exclusion list leaves no process out, this one included; the measurement depends
    // on that to hear its own tone.
    hal::TapDescription description = hal::TapDescription::stereoGlobalExcluding({});
    description.muteBehaviour = hal::MuteBehaviour::unmuted;
    description.name = name;
    description.isPrivate = true;
    description.exclusive = true;
    return description;
}

} // namespace

// What one measurement has made, for the tear-down.
struct AudioCaptureAuthorizer::Probe {
    // Each id stays at its "none" value until its creation succeeds, which is how tearDown knows
    // how far the set-up got.
    hal::ObjectId tap = hal::kNoObject;
    hal::ObjectId aggregate = hal::kNoObject;
    hal::IoProcId ioProc = hal::kNoIoProc;
    std::shared_ptr<ProbeCounters> counters = std::make_shared<ProbeCounters>();
};

AudioCaptureAuthorizer::AudioCaptureAuthorizer(hal::ISoundServer& server) : AudioCaptureAuthorizer(server, Options{}) {}

AudioCaptureAuthorizer::AudioCaptureAuthorizer(hal::ISoundServer& server, Options options)
    : server_(server), options_(std::move(options))
{
}

AudioCaptureAuthorizer::~AudioCaptureAuthorizer() { stopProbeTone(); }

// --- permission check -----------------------------------------------------------------------------

int AudioCaptureAuthorizer::checkAndRequestPermission()
{
    hal::ObjectId tap = hal::kNoObject;
    const hal::Status status = server_.createProcessTap(systemWideTap("QuavermintPermissionCheck"), tap);
    // An ok status without a tap id counts as refused too.
    if (status != hal::Status::ok || tap == hal::kNoObject) {
        QM_LOG_ERROR("Audio capture: could not create a process tap: status {}", status);
        return kTapRefused;
    }
    QM_LOG_INFO("Audio capture: process tap created");
    server_.destroyProcessTap(tap);
    return kTapCreated;
}

// --- system-mix measurement -----------------------------------------------------------------------

AudioCaptureAuthorizer::Verdict AudioCaptureAuthorizer::measureSystemMixPermission(double seconds,
                                                                                  std::stop_token stop)
{
    Probe probe;
    const hal::TapDescription tapDescription = systemWideTap("QuavermintPermissionProbe");
    hal::Status status = server_.createProcessTap(tapDescription, probe.tap);
    if (status != hal::Status::ok || probe.tap == hal::kNoObject) {
        QM_LOG_WARN("Permission probe: could not create the system-mix tap (status {})", status);
        tearDown(probe, false);
        return Verdict::undecided;
    }

    hal::AggregateDeviceDescription aggregate;
    aggregate.name = "Quavermint Permission Probe";
    const std::int32_t pid = options_.pid != 0 ? options_.pid : static_cast<std::int32_t>(::getpid());
    aggregate.uid = "com.quavermint.PermissionProbe." + std::to_string(pid);
    aggregate.isPrivate = true;
    aggregate.tapAutoStart = false;
    // The aggregate refers to the tap by uuid, so it must use the same description object the tap
    // was created from.
    aggregate.taps = {hal::AggregateTap{tapDescription.uuid, true}};
    status = server_.createAggregateDevice(aggregate, probe.aggregate);
    if (status != hal::Status::ok) {
        QM_LOG_WARN("Permission probe: could not create the aggregate (status {})", status);
        // tearDown destroys any id that is not kNoObject, so whatever the failed call left here is
        // cleared first.
        probe.aggregate = hal::kNoObject;
        tearDown(probe, false);
        return Verdict::undecided;
    }

    // The IO proc's closure holds its own share of the counters, so a callback never touches freed
    // memory, even after tearDown has reset the probe.
    std::shared_ptr<ProbeCounters> counters = probe.counters;
    status = server_.createIoProc(
        probe.aggregate,
        [counters](hal::ObjectId, const hal::IoTimes&, const hal::BufferList* input) {
            countProbeCycle(*counters, input);
        },
        probe.ioProc);
    if (status != hal::Status::ok) {
        QM_LOG_WARN("Permission probe: could not install the IOProc (status {})", status);
        probe.ioProc = hal::kNoIoProc;
        tearDown(probe, false);
        return Verdict::undecided;
    }
    status = server_.startDevice(probe.aggregate, probe.ioProc);
    if (status != hal::Status::ok) {
        QM_LOG_WARN("Permission probe: could not start the probe device (status {})", status);
        tearDown(probe, false);
        return Verdict::undecided;
    }

    // The tone waits until the tap is seen delivering buffers; without that, hearing nothing would
    // say nothing about permission.
    const auto firstBufferDeadline = now() + kFirstBufferWait;
    while (counters->buffers.load(std::memory_order_relaxed) == 0 && now() < firstBufferDeadline &&
           !stop.stop_requested()) {
        sleepFor(kPollInterval);
    }
    if (stop.stop_requested()) {
        QM_LOG_INFO("Permission probe: ended early on request - undecided");
        tearDown(probe, false);
        return Verdict::undecided;
    }
    if (counters->buffers.load(std::memory_order_relaxed) == 0) {
        QM_LOG_WARN("Permission probe: the probe tap never delivered a buffer - undecided");
        tearDown(probe, false);
        return Verdict::undecided;
    }

    if (!startProbeTone(seconds)) {
        QM_LOG_WARN("Permission probe: could not play the tone - undecided");
        tearDown(probe, false);
        return Verdict::undecided;
    }
    const auto toneStarted = now();
    // For 1.5 seconds this is 1500 + 700 = 2200 ms. The conversion is in range because
    // startProbeTone has already rejected NaN, zero, negative and over-long values.
    const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0)) + kToneGrace;
    // Ends at the first cycle with signal, so a granted answer usually comes well before the tone
    // is over.
    while (counters->signalBuffers.load(std::memory_order_relaxed) == 0 && now() - toneStarted < limit &&
           !stop.stop_requested()) {
        sleepFor(kPollInterval);
    }

    const std::uint64_t buffers = counters->buffers.load(std::memory_order_relaxed);
    const std::uint64_t signalBuffers = counters->signalBuffers.load(std::memory_order_relaxed);
    // Read before tearDown, which drops the queue; afterwards this would return 0 and a denial
    // would turn into undecided.
    const double played = probeToneSecondsPlayed();
    tearDown(probe, true);
    // Signal already heard outranks a stop request. Silence that was cut short proves nothing.
    if (signalBuffers == 0 && stop.stop_requested()) {
        QM_LOG_INFO("Permission probe: ended early on request - undecided");
        return Verdict::undecided;
    }

    // One buffer with signal is proof: a refused tap delivers nothing but zeros.
    if (signalBuffers > 0) {
        QM_LOG_INFO("Permission probe: GRANTED (system-mix tap heard the tone in {} of {} buffers)", signalBuffers,
                    buffers);
        return Verdict::granted;
    }
    // Silence only means denial if enough of the tone was played: 0.10 s played gives undecided,
    // 0.90 s gives denied.
    if (played < kDecidingSeconds) {
        QM_LOG_WARN("Permission probe: undecided (the tone never reached the output - {:.2f}s rendered of {:.2f}s, {} "
                    "buffers delivered)",
                    played, seconds, buffers);
        return Verdict::undecided;
    }
    QM_LOG_ERROR("Permission probe: DENIED (tone played into the system mix for {:.2f}s, {} buffers delivered, none "
                 "carried signal)",
                 played, buffers);
    return Verdict::denied;
}

// Releases in reverse order of creation: tone, IO proc, aggregate, then the tap the aggregate
// refers to. With toneStarted false the tone is left alone, so a failed set-up does not cut off
// one started separately through startProbeTone.
void AudioCaptureAuthorizer::tearDown(Probe& probe, bool toneStarted)
{
    if (toneStarted) {
        stopProbeTone();
    }
    if (probe.aggregate != hal::kNoObject && probe.ioProc != hal::kNoIoProc) {
        server_.stopDevice(probe.aggregate, probe.ioProc);
        server_.destroyIoProc(probe.aggregate, probe.ioProc);
    }
    if (probe.aggregate != hal::kNoObject) {
        server_.destroyAggregateDevice(probe.aggregate);
    }
    if (probe.tap != hal::kNoObject) {
        server_.destroyProcessTap(probe.tap);
    }
    // Back to "none" ids, so a second call would release nothing twice.
    probe = Probe{};
}

// --- probe tone -----------------------------------------------------------------------------------

double AudioCaptureAuthorizer::toneFrequencyFor(double outputRate)
{
    // 44100 Hz gives 19845 Hz and 48000 Hz gives 21600 Hz; at 96000 Hz the product is 43200 and
    // the 22000 Hz cap applies.
    return std::min(kHighestToneHz, kToneNyquistFraction * outputRate);
}

bool AudioCaptureAuthorizer::startProbeTone(double seconds)
{
    std::lock_guard lock(toneMutex_);
    // Runs before the checks, so even a call that is then rejected ends the tone that was playing.
    stopProbeToneLocked();
    // Written as a negation so that NaN is rejected as well.
    if (!(seconds > 0.0)) {
        return false;
    }
    if (seconds > kLongestToneSeconds) {
        QM_LOG_WARN("Probe tone: {:.2f}s is longer than the longest tone of {:.0f}s", seconds, kLongestToneSeconds);
        return false;
    }

    double rate = 0.0;
    std::uint32_t output = hal::kNoObject;
    // The rate is only asked for once the default device is known; a failed query, a non-finite
    // rate or one below 8000 Hz falls back to kFallbackOutputRate.
    if (server_.getUInt32(hal::kSystemObject, hal::globalAddress(hal::Selector::defaultOutputDevice), output)
            != hal::Status::ok
        || server_.getFloat64(output, hal::globalAddress(hal::Selector::nominalSampleRate), rate) != hal::Status::ok
        || !std::isfinite(rate) || rate < 8000.0) {
        rate = kFallbackOutputRate;
    }
    const double frequency = toneFrequencyFor(rate);

    std::unique_ptr<hal::IOutputQueue> queue;
    hal::Status status = server_.createOutputQueue(hal::StreamFormat::float32(rate, 2), queue);
    if (status != hal::Status::ok || !queue) {
        QM_LOG_WARN("Probe tone: could not create the output queue (status {})", status);
        return false;
    }

    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples;
    // The whole tone is built in memory: 60 s at 48000 Hz is 5,760,000 floats, about 23 MB.
    try {
        samples.resize(frames * 2);
    } catch (const std::bad_alloc&) {
        QM_LOG_WARN("Probe tone: could not allocate the tone (status {})", hal::Status::unspecified);
        return false;
    }
    const double step = 2.0 * std::numbers::pi * frequency / rate;
    for (std::size_t i = 0; i < frames; ++i) {
        const double fadeIn = static_cast<double>(i) / kEnvelopeFrames;
        const double fadeOut = static_cast<double>(frames - i - 1) / kEnvelopeFrames;
        // A trapezoid: frame 0 is silent, frame 110 at half level, frame 220 at full level, and
        // the end mirrors this down to a silent last frame. Tones shorter than about 440 frames
        // never reach full level.
        const double envelope = std::min({1.0, fadeIn, fadeOut});
        const auto value = static_cast<float>(std::sin(static_cast<double>(i) * step) * kToneAmplitude * envelope);
        samples[i * 2] = value;
        samples[i * 2 + 1] = value;
    }
    status = queue->enqueue(std::move(samples));
    if (status != hal::Status::ok) {
        QM_LOG_WARN("Probe tone: could not queue the tone (status {})", status);
        return false;
    }
    status = queue->start();
    if (status != hal::Status::ok) {
        QM_LOG_WARN("Probe tone: could not start playback (status {})", status);
        return false;
    }

    // Members are set only once playback has started; the failure returns above drop the local
    // queue and leave the "no tone" state.
    double startTime = 0.0;
    toneStartSampleTime_ = queue->currentSampleTime(startTime) == hal::Status::ok ? startTime : 0.0;
    toneQueue_ = std::move(queue);
    toneRate_ = rate;
    toneFrequency_ = frequency;
    QM_LOG_INFO("Probe tone: playing {} Hz at {} for up to {:.2f}s", frequency, kToneAmplitude, seconds);
    return true;
}

void AudioCaptureAuthorizer::stopProbeTone()
{
    std::lock_guard lock(toneMutex_);
    stopProbeToneLocked();
}

// The caller holds toneMutex_. startProbeTone uses this form because std::mutex must not be locked
// twice by one thread.
void AudioCaptureAuthorizer::stopProbeToneLocked()
{
    if (toneQueue_) {
        toneQueue_->stop();
        toneQueue_.reset();
    }
    toneStartSampleTime_ = 0.0;
    toneRate_ = 0.0;
    toneFrequency_ = 0.0;
}

double AudioCaptureAuthorizer::probeToneSecondsPlayed()
{
    std::lock_guard lock(toneMutex_);
    double sampleTime = 0.0;
    if (!toneQueue_ || toneQueue_->currentSampleTime(sampleTime) != hal::Status::ok) {
        return 0.0;
    }
    // toneRate_ is set together with toneQueue_, so it is not zero here. From sample 4800 to 28800
    // at 48000 Hz is 0.5 s; a time before the start counts as 0.
    return std::max(0.0, (sampleTime - toneStartSampleTime_) / toneRate_);
}

double AudioCaptureAuthorizer::probeToneFrequency() const
{
    std::lock_guard lock(toneMutex_);
    return toneFrequency_;
}

// --- preflights -----------------------------------------------------------------------------------

int AudioCaptureAuthorizer::screenCaptureAccess() { return 1; }

const char* AudioCaptureAuthorizer::screenCaptureAccessText(int access)
{
    switch (access) {
    case 1: return "authorised";
    case 0: return "DENIED";
    default: return "unknown";
    }
}

bool AudioCaptureAuthorizer::isOperatingSystemAtLeast(int major, int minor, int patch)
{
    utsname name{};
    if (::uname(&name) != 0) {
        return false;
    }
    int version[3] = {0, 0, 0};
    // Parsing stops at the first mismatch and leaves the rest 0: "6.8.0-45-generic" gives 6, 8, 0
    // and "6.8-rc1" gives the same.
    std::sscanf(name.release, "%d.%d.%d", &version[0], &version[1], &version[2]);
    const int wanted[3] = {major, minor, patch};
    // Compares major first, then minor, then patch: 6.8.0 satisfies 6.5.9, since 8 against 5
    // decides before the patch is looked at.
    return !std::lexicographical_compare(version, version + 3, wanted, wanted + 3);
}

// --- waits ----------------------------------------------------------------------------------------

std::chrono::steady_clock::time_point AudioCaptureAuthorizer::now() const
{
    // Replace the clock and the sleep together: a simulated clock that only the replaced sleep
    // moves would never reach a deadline with the real one.
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void AudioCaptureAuthorizer::sleepFor(std::chrono::milliseconds duration) const
{
    if (options_.sleepFor) {
        options_.sleepFor(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

} // namespace quavermint
