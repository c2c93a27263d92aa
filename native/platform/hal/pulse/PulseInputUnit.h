#pragma once

#include "platform/hal/CallGate.h"
#include "platform/hal/IInputUnit.h"
#include "platform/hal/pulse/AudioRing.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quavermint::hal::pulse {

class Completion;
class PulseSoundServer;

// The input unit of the pulse backend: a record stream on one source (see IInputUnit.h).
//
// initialize() connects the stream corked and waits (up to the request time-out) until the server
// has it; start() uncorks it and starts the unit's IO thread. The pa main loop moves what arrives
// into a ring and wakes the IO thread, which calls the input callback with what is readable (at
// most kMaxCycleFrames at a time); render() copies it out. When the source goes away the stream
// ends and the callback is simply not called any more (the caller learns of it from isAlive or
// the default device).
//
// Set-up calls and start/stop: any thread but the IO thread (stop also from the callback itself).
// Made by PulseSoundServer::createInputUnit; the server outlives it.
class PulseInputUnit final : public IInputUnit {
public:
    static constexpr std::uint32_t kMaxCycleFrames = 4096;

    explicit PulseInputUnit(PulseSoundServer& server);
    ~PulseInputUnit() override;
    PulseInputUnit(const PulseInputUnit&) = delete;
    PulseInputUnit& operator=(const PulseInputUnit&) = delete;

    Status enableIo(bool input, bool output) override;
    Status setDevice(ObjectId device) override;
    Status setClientFormat(const StreamFormat& format) override;
    Status setInputCallback(InputCallback callback) override;
    Status initialize() override;
    Status start() override;
    Status stop() override;
    Status uninitialize() override;
    Status render(std::uint32_t frames, float* interleaved) override;

private:
    static void onRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onState(pa_stream* stream, void* userdata);
    void closeStream(); // loop lock held
    void cork(bool corked);
    void run() noexcept; // the IO thread
    bool onIoThread() const noexcept;

    PulseSoundServer& server_;

    std::mutex setupMutex_; // guards the set-up below; never taken by the IO thread or the pa loop
    ObjectId device_ = kNoObject;
    std::string sourceName_;
    double deviceRate_ = 0;
    std::uint32_t deviceChannels_ = 0;
    std::optional<StreamFormat> format_;
    InputCallback callback_;
    bool initialized_ = false;
    bool running_ = false;
    std::thread thread_;

    // Loop lock.
    pa_stream* stream_ = nullptr;
    Completion* connecting_ = nullptr; // initialize() waits on it until the stream is ready or failed
    std::uint32_t frameBytes_ = 0;

    // Between the pa loop (producer), the IO thread (consumer) and stop().
    AudioRing ring_;
    std::atomic<std::uint32_t> arrivals_{0};   // bumped by the loop per delivery and by stop(); IO thread waits on it
    std::atomic<bool> stopRequested_{false};
    CallGate gate_;

    // IO thread only (render() runs on it, inside the callback).
    bool inCycle_ = false;
    std::uint32_t cycleFrames_ = 0;
    std::uint32_t renderedFrames_ = 0;
    double sampleTime_ = 0;
};

} // namespace quavermint::hal::pulse
