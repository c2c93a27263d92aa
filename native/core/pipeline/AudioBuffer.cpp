/*
 * Keeps the unread bytes contiguous from offset 0, so appending needs no wrap-around but each
 * consume moves the remainder.
 */
#include "core/pipeline/AudioBuffer.h"

#include <algorithm>
#include <cstring>

namespace quavermint {

AudioBuffer::AudioBuffer(std::uint32_t capacity)
    : storage(std::make_unique<std::uint8_t[]>(capacity)), capacity(capacity)
{
}

void AudioBuffer::append(const std::uint8_t* bytes, std::uint32_t n)
{
    n = std::min(n, freeSpace());
    if (n > 0) {
        std::memcpy(end(), bytes, n);
        usedBytes += n;
    }
}

void AudioBuffer::appendZeros(std::uint32_t n)
{
    n = std::min(n, freeSpace());
    std::memset(end(), 0, n);
    usedBytes += n;
}

void AudioBuffer::consume(std::uint32_t n)
{
    n = std::min(n, usedBytes);
    // Source and target can overlap, hence memmove: with 100 bytes used, consume(30) shifts 70
    // bytes down by 30.
    std::memmove(storage.get(), storage.get() + n, usedBytes - n);
    usedBytes -= n;
}

} // namespace quavermint
