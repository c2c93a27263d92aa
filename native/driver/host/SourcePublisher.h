#pragma once

// Where the host publishes the device: an input source of the Linux sound server that any program
// can record. Backends: PulseSourcePublisher (the real server), fakes in tests.
//
// The published format is fixed for the publisher's life: 32-bit float, interleaved, `channels()` at
// `rate()`; the host converts the device's audio to it.
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace quavermint::driverhost {

class PublishError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ISourcePublisher {
public:
    // Called on the publisher's own thread when a program starts recording the source (true) or the
    // last one stops (false). Must not block.
    using ListenerCallback = std::function<void(bool listening)>;

    virtual ~ISourcePublisher() = default;

    // Control thread, once: makes the source appear under `description` and starts reporting
    // listeners to `onListeners`. Blocks until the server answered. Throws PublishError.
    virtual void publish(const std::string& description, ListenerCallback onListeners) = 0;

    // Control thread: renames the source. False (and the name unchanged) when the server cannot
    // rename it or the text is not a plain name.
    virtual bool setDescription(const std::string& description) = 0;

    // IO thread: hands over whole frames. Never blocks: what the source cannot take now is dropped.
    virtual void write(std::span<const float> frames) = 0;

    // Control thread, before IO starts: throws away audio written earlier and not yet recorded.
    virtual void discardPending() = 0;

    virtual std::uint32_t rate() const = 0;
    virtual std::uint32_t channels() const = 0;
};

} // namespace quavermint::driverhost
