/*
 * Passes audio from producer threads to one mixing thread through bounded queues that share a
 * single mutex. push appends bytes and signals dataAvailable; mixingThreadRoutine repeats
 * stepLocked until it finds no work, and a step mixes as many bytes as the shortest queue holds,
 * then signals spaceAvailable. The entries of order, the gains in mixer and the pointers given to
 * mix correspond by position, so mixer is rebuilt when order loses an input and others remain.
 */
#include "core/dsp/AudioMixerTransform.h"

#include "core/log/Log.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quavermint {

namespace {

std::vector<float> clampedGains(std::size_t inputs, const std::vector<float>& given)
{
    std::vector<float> gains(inputs, 1.0f);
    for (std::size_t i = 0; i < inputs && i < given.size(); ++i) {
        gains[i] = std::clamp(given[i], 0.0f, 1.0f);
    }
    return gains;
}

// At 48000 Hz, 2 channels and 32 bits this is 2 * 4 * 480 * 50 = 192000 bytes. The product is a
// whole number of frames, also when the division by 100 drops a remainder.
std::uint32_t queueBytes(const AudioDescription& format)
{
    return format.channels * (format.bitsPerSample / 8) * (format.sampleRate / 100) * 50;
}

} // namespace

AudioMixerTransform::AudioMixerTransform(std::shared_ptr<IMediaSink> next, const std::vector<int>& inputIds,
                                         const AudioDescription& format, const std::vector<float>& gains)
    : next(std::move(next)), format(format), capacity(queueBytes(format)),
      declaredGains(clampedGains(inputIds.size(), gains)),
      mixer(format.channels, format.bitsPerSample, true, declaredGains,
            static_cast<std::uint32_t>(format.sampleFormat))
{
    if (inputIds.empty()) {
        throw std::invalid_argument("AudioMixerTransform: At least one input stream is required.");
    }
    for (std::size_t i = 0; i < inputIds.size(); ++i) {
        const int id = inputIds[i];
        if (queues.emplace(id, std::make_shared<AudioBuffer>(capacity)).second) {
            order.push_back(id);
            gainOf.emplace(id, declaredGains[i]);
        }
    }
    // The first mixer has one gain per entry of inputIds. Ids 7, 7, 9 with gains 0.5, 0.8, 1 leave
    // only 7 and 9 in order, so it is built again with 0.5 and 1.
    mixer = mixerFor(order);
    mixBuffer = std::make_unique<std::uint8_t[]>(capacity);
}

PcmMixer AudioMixerTransform::mixerFor(const std::vector<int>& inputs) const
{
    std::vector<float> inputGains;
    inputGains.reserve(inputs.size());
    for (int id : inputs) {
        inputGains.push_back(gainOf.at(id));
    }
    return PcmMixer(format.channels, format.bitsPerSample, true, std::move(inputGains),
                    static_cast<std::uint32_t>(format.sampleFormat));
}

AudioMixerTransform::~AudioMixerTransform()
{
    try {
        stop();
    } catch (...) {
        // A failed join must not end the process from a destructor.
    }
}

void AudioMixerTransform::start()
{
    std::lock_guard guard(lifecycle);
    if (thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex);
        // Cleared before the thread exists, or its loop could end at once. Queued bytes, ended
        // inputs and outputTime carry over from an earlier run.
        stopped.store(false, std::memory_order_release);
    }
    thread = std::thread([this] { mixingThreadRoutine(); });
}

void AudioMixerTransform::stop()
{
    std::lock_guard guard(lifecycle);
    if (!thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that a thread which has just tested the flag and is about to wait
        // cannot miss the notification.
        stopped.store(true, std::memory_order_release);
    }
    dataAvailable.notify_all();
    spaceAvailable.notify_all();
    if (thread.get_id() == std::this_thread::get_id()) {
        return; // called back on the mixing thread: it ends by itself; the destructor joins
    }
    thread.join();
}

void AudioMixerTransform::setErrorCallback(ErrorCallback callback)
{
    std::lock_guard lock(callbackMutex);
    errorCallback = std::move(callback);
}

void AudioMixerTransform::reportError(const MediaFilterError& error)
{
    // Held during the call, so the callback must not call setErrorCallback.
    std::lock_guard lock(callbackMutex);
    if (errorCallback) {
        errorCallback(this, error);
    }
}

void AudioMixerTransform::push(int input, const std::shared_ptr<MediaPacketSample>& packet)
{
    if (!packet) {
        dataAvailable.notify_all();
        return;
    }
    std::unique_lock lock(mutex);
    if (stopped.load(std::memory_order_relaxed)) {
        throw std::runtime_error("push received in AudioMixerTransform while it's stopped");
    }
    auto it = queues.find(input);
    if (packet->size == 0) {
        if (it != queues.end()) {
            ended[input] = true;
        }
    } else if (it != queues.end()) {
        // Such a packet could never fit and would wait for space without end.
        if (packet->size > capacity) {
            throw std::runtime_error("Too big buffer received in audio mixer");
        }
        const auto size = static_cast<std::uint32_t>(packet->size);
        // The copy keeps the queue alive while the wait below releases the mutex and the mixing
        // thread may erase the map entry.
        const std::shared_ptr<AudioBuffer> queue = it->second;
        while (queue->freeSpace() < size && !stopped.load(std::memory_order_relaxed)) {
            dataAvailable.notify_all();
            spaceAvailable.wait(lock);
        }
        if (!stopped.load(std::memory_order_relaxed) && packet->data != nullptr) {
            queue->append(packet->data, size);
        }
    }
    lock.unlock();
    dataAvailable.notify_all();
}

void AudioMixerTransform::mixingThreadRoutine()
{
    // The mutex is released only in the wait or after a failure, so producers get in while this
    // thread has nothing to mix.
    std::unique_lock lock(mutex);
    while (!stopped.load(std::memory_order_relaxed)) {
        try {
            if (!stepLocked() && !stopped.load(std::memory_order_relaxed)) {
                dataAvailable.wait(lock);
            }
        } catch (const std::exception& e) {
            QM_LOG_ERROR("Exception in AudioMixerTransform thread: {}", e.what());
            stopped.store(true, std::memory_order_release);
            // Released first so that the callback can call stop(), which takes this mutex.
            lock.unlock();
            spaceAvailable.notify_all();
            reportError({MediaFilterError::kSourceFailed});
            return;
        }
    }
}

bool AudioMixerTransform::stepLocked()
{
    std::size_t smallest = std::numeric_limits<std::size_t>::max();
    bool anyEnded = false;
    for (int id : order) {
        anyEnded = ended[id] || anyEnded; // creates the entry when missing
        smallest = std::min<std::size_t>(smallest, queues[id]->used());
    }
    // An ended input gets no more data and may never reach the minimum, so one ended input lifts
    // it and the rest is mixed in whatever amount is there.
    const bool ready = !order.empty() && (smallest >= format.sampleRate / 100 || anyEnded);
    if (!ready || stopped.load(std::memory_order_relaxed)) {
        return false;
    }

    bool worked = false;
    if (smallest > 0) {
        std::vector<const std::uint8_t*> data;
        data.reserve(order.size());
        for (int id : order) {
            data.push_back(queues[id]->data());
        }
        mixer.mix(data, smallest, mixBuffer.get());
        for (int id : order) {
            queues[id]->consume(static_cast<std::uint32_t>(smallest));
        }
        auto packet = std::make_shared<MediaPacketSample>();
        packet->timestamp = outputTime;
        // next has to be done with the data when push returns, as the following step writes into
        // the same buffer.
        packet->data = mixBuffer.get();
        packet->size = smallest;
        const auto frames = static_cast<std::int64_t>(smallest / (format.bitsPerSample / 8 * format.channels));
        // In units of 100 ns: 120 frames at 48000 Hz advance it by 25000.
        outputTime += frames * 10'000'000 / format.sampleRate;
        if (next) {
            next->push(0, packet);
        }
        spaceAvailable.notify_all();
        worked = true;
    }

    if (anyEnded) {
        const std::size_t before = order.size();
        // An ended input stays until its queue is empty. If it holds 960 bytes and the other input
        // 1920, this step mixes 960 and drops it, and the next mixes the other's remaining 960
        // alone.
        std::erase_if(order, [this](int id) {
            if (!ended[id] || queues[id]->used() != 0) {
                return false;
            }
            queues.erase(id);
            ended.erase(id);
            return true;
        });
        if (order.empty()) {
            stopped.store(true, std::memory_order_release);
            spaceAvailable.notify_all();
        } else if (order.size() != before) {
            mixer = mixerFor(order); // the gains move along with the inputs that are left
            worked = true;           // look again at once with the inputs that are left
        }
    }
    return worked;
}

} // namespace quavermint
