/*
 * Records what a media pipeline delivers, so that a test can inspect it afterwards or block until
 * enough has come. push copies each packet under the mutex, then wakes waiters and runs the
 * optional hook once the mutex is free. The readers hand out copies taken under the same mutex, so
 * a test may call them while other threads are still pushing. The setters change how later calls
 * to push and reconfigureInput behave.
 */
#pragma once

// Header-only: tests that use it link quavermint_pipeline.
#include "core/pipeline/IMediaSink.h"

#include <cstdint>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quavermint::test {

// A sink that copies every packet it receives, counts start/stop calls and answers
// reconfigureInput as told. Any thread may push.
class CollectingSink final : public IMediaSink {
public:
    struct Packet {
        int stream = 0;
        std::int64_t timestamp = 0;
        std::vector<std::uint8_t> bytes;
        // Tells a packet with a null pointer from one with a valid pointer and size 0; both leave
        // bytes empty.
        bool hadData = false; // data pointer was not null

        // Integer division drops a trailing partial float: 10 bytes count as 2 floats.
        std::size_t floatCount() const { return bytes.size() / sizeof(float); }
        std::vector<float> floats() const
        {
            std::vector<float> out(floatCount());
            if (!out.empty()) {
                // The bytes are copied rather than cast, because a byte buffer may not be read
                // through a float pointer.
                std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
            }
            return out;
        }
    };

    void start() override
    {
        std::lock_guard lock(mutex);
        ++starts;
    }
    void stop() override
    {
        std::lock_guard lock(mutex);
        ++stops;
    }

    void push(int stream, const std::shared_ptr<MediaPacketSample>& packet) override
    {
        std::function<void(const Packet&)> hook;
        Packet copy;
        {
            std::lock_guard lock(mutex);
            if (throwOnPush) {
                // Thrown before anything is recorded, so a refused packet adds no bytes, wakes no
                // waiter and runs no hook.
                throw std::runtime_error("sink refuses the packet");
            }
            copy.stream = stream;
            if (packet) {
                copy.timestamp = packet->timestamp;
                copy.hadData = packet->data != nullptr;
                if (packet->data != nullptr && packet->size > 0) {
                    copy.bytes.assign(packet->data, packet->data + packet->size);
                }
            }
            // Copied, not moved, because the hook below still needs the packet.
            received.push_back(copy);
            receivedBytes += copy.bytes.size();
            // Taken under the lock but called after its release, so the hook may itself call
            // packets() or setOnPush() without deadlocking on this non-recursive mutex.
            hook = onPush;
        }
        arrived.notify_all();
        if (hook) {
            hook(copy);
        }
    }

    bool reconfigureInput(const MediaFormat& format) override
    {
        std::lock_guard lock(mutex);
        // Kept even when the answer is false, so a test can see which format was refused.
        lastFormat = format;
        return acceptFormats;
    }

    std::vector<Packet> packets() const
    {
        std::lock_guard lock(mutex);
        return received;
    }

    // All floats of all packets in arrival order.
    std::vector<float> allFloats() const
    {
        std::vector<float> out;
        // packets() locks for itself and returns a snapshot; holding the mutex here as well would
        // deadlock.
        for (const Packet& p : packets()) {
            const auto f = p.floats();
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    }

    std::size_t totalBytes() const
    {
        std::lock_guard lock(mutex);
        return receivedBytes;
    }

    // Waits until the packets hold at least `bytes` in all. The bound only keeps a broken build from
    // hanging; it judges no speed.
    bool waitForTotalBytes(std::size_t bytes, std::chrono::seconds bound = std::chrono::seconds(60)) const
    {
        std::unique_lock lock(mutex);
        // On timeout the result is the condition's last value. The sum restarts at clear(), so a
        // wait after it counts only newer bytes.
        return arrived.wait_for(lock, bound, [&] { return receivedBytes >= bytes; });
    }

    void clear()
    {
        std::lock_guard lock(mutex);
        // Only the packets and their byte sum go; start and stop counts, the last format and the
        // configured behaviour stay.
        received.clear();
        receivedBytes = 0;
    }

    int startCount() const
    {
        std::lock_guard lock(mutex);
        return starts;
    }
    int stopCount() const
    {
        std::lock_guard lock(mutex);
        return stops;
    }
    std::optional<MediaFormat> reconfiguredWith() const
    {
        std::lock_guard lock(mutex);
        return lastFormat;
    }

    void setAcceptFormats(bool accept)
    {
        std::lock_guard lock(mutex);
        acceptFormats = accept;
    }
    void setThrowOnPush(bool on)
    {
        std::lock_guard lock(mutex);
        throwOnPush = on;
    }
    // Called outside the sink's lock after each recorded packet.
    void setOnPush(std::function<void(const Packet&)> hook)
    {
        std::lock_guard lock(mutex);
        onPush = std::move(hook);
    }

private:
    mutable std::mutex mutex; // guards everything below
    mutable std::condition_variable arrived;
    std::vector<Packet> received;
    std::size_t receivedBytes = 0;
    int starts = 0;
    int stops = 0;
    bool acceptFormats = true;
    bool throwOnPush = false;
    std::optional<MediaFormat> lastFormat;
    std::function<void(const Packet&)> onPush;
};

} // namespace quavermint::test
