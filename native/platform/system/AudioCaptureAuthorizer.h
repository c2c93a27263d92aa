#pragma once

#include "platform/hal/ISoundServer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace quavermint {

// Whether this process may capture other processes' audio. A refused tap is still created and
// simply delivers silence, so the answer has to be measured:
// - checkAndRequestPermission creates (and destroys) a private system-wide tap: it fails only when
//   capture is not possible at all. The pipeline builders call it before a system-audio capture.
// - measureSystemMixPermission taps the system mix through a private aggregate device, plays a
//   quiet high probe tone through an output queue, and reports granted when the tap hears signal,
//   denied when the tone played but the tap heard only silence, undecided otherwise. The capture
//   engine's permission probe runs it.
// - the probe tone on its own; a screen-capture preflight (Linux has no such gate: always allowed).
//
// One object per user of it (the engine owns one); it holds the sound server, which must outlive
// it. Nothing here throws: failures are log lines and return values. Not for real-time threads.
class AudioCaptureAuthorizer final {
public:
    enum class Verdict : std::uint8_t {
        denied = 0,
        granted = 1,
        undecided = 255, // also every set-up failure
    };

    // checkAndRequestPermission
    static constexpr int kTapCreated = 0;
    static constexpr int kTapRefused = 2;

    static constexpr double kToneAmplitude = 0.01;
    static constexpr double kHighestToneHz = 22000.0;
    static constexpr double kToneNyquistFraction = 0.45; // of the output rate
    static constexpr double kFallbackOutputRate = 44100.0;
    static constexpr double kLongestToneSeconds = 60.0;
    static constexpr std::uint32_t kEnvelopeFrames = 220;

    // The measurement's waits. Defaults: steady_clock and a real sleep. Tests pass a clock whose
    // sleep moves the simulated sound server on.
    struct Options {
        std::function<std::chrono::steady_clock::time_point()> now;
        std::function<void(std::chrono::milliseconds)> sleepFor;
        std::int32_t pid = 0; // 0: this process; names the probe's aggregate device
    };

    explicit AudioCaptureAuthorizer(hal::ISoundServer& server);
    AudioCaptureAuthorizer(hal::ISoundServer& server, Options options);
    // Stops a probe tone that still plays.
    ~AudioCaptureAuthorizer();
    AudioCaptureAuthorizer(const AudioCaptureAuthorizer&) = delete;
    AudioCaptureAuthorizer& operator=(const AudioCaptureAuthorizer&) = delete;

    // kTapCreated when a private stereo tap of the whole system could be created (it is destroyed
    // at once), kTapRefused when not (logged at error level).
    int checkAndRequestPermission();

    // Blocks for up to about `seconds` + 1.1 s (400 ms for the first buffer, the tone, 700 ms
    // grace). Any buffer of the tap that carries signal proves permission. A stop request through
    // `stop` ends the waits at the next poll (20 ms) with undecided. Leaves no tap, aggregate
    // device, IO proc or output queue behind on any path. Not from a real-time thread.
    Verdict measureSystemMixPermission(double seconds, std::stop_token stop = {});

    // Plays the probe tone (stereo float32 at the default output's rate, kToneAmplitude, fading in
    // and out over kEnvelopeFrames) for `seconds` through an output queue. Stops a tone that still
    // plays first. False (logged) when seconds is not above 0 or longer than kLongestToneSeconds,
    // or the queue cannot be made, filled or started. Any thread; one tone at a time.
    bool startProbeTone(double seconds);
    // Stops and releases the queue at once; nothing when no tone plays.
    void stopProbeTone();
    // Seconds of the tone the output has played; 0 without a tone or while its time is not valid.
    double probeToneSecondsPlayed();
    // The frequency of the tone that plays, 0 when none.
    double probeToneFrequency() const;

    // The tone's frequency for an output rate: kHighestToneHz, lowered to kToneNyquistFraction of
    // the rate where that is below it, so that the tone survives the output's own band limit.
    static double toneFrequencyFor(double outputRate);

    // Screen-capture preflight: -1 unavailable, 0 not granted, 1 granted. Linux has no such gate:
    // always 1, without looking anything up. Nothing in the service calls it.
    static int screenCaptureAccess();
    // 1 "authorised", 0 "DENIED", anything else "unknown".
    static const char* screenCaptureAccessText(int access);
    // True when the running kernel's release is at least major.minor.patch. Nothing in the service
    // calls it.
    static bool isOperatingSystemAtLeast(int major, int minor, int patch);

private:
    struct Probe;

    void tearDown(Probe& probe, bool toneStarted);
    std::chrono::steady_clock::time_point now() const;
    void sleepFor(std::chrono::milliseconds duration) const;
    void stopProbeToneLocked();

    hal::ISoundServer& server_;
    const Options options_;

    mutable std::mutex toneMutex_; // guards the tone state below
    std::unique_ptr<hal::IOutputQueue> toneQueue_;
    double toneStartSampleTime_ = 0.0;
    double toneRate_ = 0.0;
    double toneFrequency_ = 0.0;
};

} // namespace quavermint
