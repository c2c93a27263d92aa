#pragma once

#include "core/dsp/PcmMixer.h"
#include "core/pipeline/AudioBuffer.h"
#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/IMediaSink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quavermint {

// An N-input mixer that ignores timestamps. Every input pushes into its own bounded byte queue
// (half a second); a mixing thread mixes equal amounts of all queues with fixed gains as soon as
// each holds enough and pushes the mix on stream 0 with timestamps counted from 0. An input ends
// by pushing an empty packet; the mixer drains it, drops it, and stops by itself once every input
// has ended.
//
// Threads: producers block in push while their queue is full (not for a real-time IO thread);
// next's push runs on the mixing thread under the mixer's mutex. stop() may come from any thread
// but the mixing thread itself; it never throws, and destruction stops first.
class AudioMixerTransform final : public IMediaSink {
public:
    // Gains pair with `inputIds` by position (an id named twice keeps its first gain); they are
    // clamped to 0 ... 1 and default to 1 for inputs beyond the list. A gain stays with its input
    // when others end. Throws std::invalid_argument without inputs, and PcmMixer's errors for an
    // unsupported format.
    AudioMixerTransform(std::shared_ptr<IMediaSink> next, const std::vector<int>& inputIds,
                        const AudioDescription& format, const std::vector<float>& gains);
    ~AudioMixerTransform() override;
    AudioMixerTransform(const AudioMixerTransform&) = delete;
    AudioMixerTransform& operator=(const AudioMixerTransform&) = delete;

    // Starts the mixing thread; nothing while one exists (also one that ended by itself).
    void start() override;
    // Signals the mixing thread and joins it, whether or not every input has ended. A no-op before
    // start. Producers blocked in push return.
    void stop() override;
    void setErrorCallback(ErrorCallback callback) override;
    // A null packet only wakes the mixing thread; an empty one ends the input. Throws
    // std::runtime_error once the mixer has stopped, or for a packet larger than a queue. Blocks
    // while the input's queue has no room for the packet.
    void push(int input, const std::shared_ptr<MediaPacketSample>& packet) override;

    // True once the mixer stopped (every input ended and drained, a failure, or stop()).
    bool isStopped() const { return stopped.load(std::memory_order_acquire); }
    std::uint32_t queueCapacity() const { return capacity; }
    // The clamped gains, one per entry of `inputIds`.
    const std::vector<float>& gains() const { return declaredGains; }

private:
    void mixingThreadRoutine();
    // One mixing step; false when it did nothing (then the thread waits for data).
    bool stepLocked();
    // The mixer for the live inputs, each with its own gain.
    PcmMixer mixerFor(const std::vector<int>& inputs) const;
    void reportError(const MediaFilterError& error);

    const std::shared_ptr<IMediaSink> next;
    const AudioDescription format;
    const std::uint32_t capacity; // bytes per queue: half a second
    const std::vector<float> declaredGains;
    std::unordered_map<int, float> gainOf; // by input id; fixed after construction

    std::mutex lifecycle; // serialises start and stop; guards `thread`
    std::thread thread;

    std::mutex mutex; // guards everything below but `stopped` reads
    std::condition_variable dataAvailable;  // wakes the mixing thread
    std::condition_variable spaceAvailable; // wakes blocked producers
    std::vector<int> order;                 // live inputs in declaration order
    PcmMixer mixer;                         // one gain per entry of `order`
    std::unordered_map<int, std::shared_ptr<AudioBuffer>> queues;
    std::unordered_map<int, bool> ended;
    std::unique_ptr<std::uint8_t[]> mixBuffer;
    std::int64_t outputTime = 0;
    // Written under `mutex`; read without it by isStopped (release/acquire pairs the two).
    std::atomic<bool> stopped{false};

    std::mutex callbackMutex; // guards errorCallback and serialises its calls
    ErrorCallback errorCallback;
};

} // namespace quavermint
