#pragma once

#include <cstdint>
#include <memory>

namespace quavermint {

// A fixed-capacity byte queue: bytes are appended behind the used part and consumed from the
// front. Used by the threaded mixer, one per input, held through a std::shared_ptr. Not
// thread-safe: its owner locks.
class AudioBuffer final {
public:
    // Allocates `capacity` zero-filled bytes.
    explicit AudioBuffer(std::uint32_t capacity);
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Copies n bytes behind the used part. The caller checks freeSpace() first; n must fit.
    void append(const std::uint8_t* bytes, std::uint32_t n);
    // Adds n zero bytes the same way.
    void appendZeros(std::uint32_t n);
    // Drops the first n bytes (at most used()) and moves the rest to the front.
    void consume(std::uint32_t n);

    std::uint32_t freeSpace() const { return capacity - usedBytes; }
    std::uint32_t used() const { return usedBytes; }
    std::uint8_t* data() { return storage.get(); }
    const std::uint8_t* data() const { return storage.get(); }
    std::uint8_t* end() { return storage.get() + usedBytes; }

private:
    std::unique_ptr<std::uint8_t[]> storage;
    std::uint32_t capacity;
    std::uint32_t usedBytes = 0;
};

} // namespace quavermint
