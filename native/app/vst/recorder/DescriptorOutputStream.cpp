/*
 * Collects small writes in a buffer and puts them at absolute file offsets. The logical position
 * is bufferStart + used; write() appends there, and setPosition() empties the buffer before it
 * moves bufferStart, so the buffered bytes are one contiguous run.
 */
#include "app/vst/recorder/DescriptorOutputStream.h"

#include "core/util/WriteAll.h"

#include <unistd.h>

#include <cstring>
#include <string_view>

namespace quavermint {
namespace {

bool writeAllAt(int fd, const char* data, std::size_t size, juce::int64 offset)
{
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset &&
           util::writeAll(fd, std::string_view(data, size));
}

} // namespace

DescriptorOutputStream::DescriptorOutputStream(int fd, std::size_t bufferBytes) : fd(fd), buffer(bufferBytes) {}

DescriptorOutputStream::~DescriptorOutputStream()
{
    writeBuffered();
    ::close(fd);
}

void DescriptorOutputStream::flush()
{
    writeBuffered();
}

bool DescriptorOutputStream::writeBuffered()
{
    const bool ok = writeAllAt(fd, buffer.data(), used, bufferStart);
    // Advances even after a failure: the failed bytes are given up, and what follows still goes to
    // its intended offset.
    bufferStart += static_cast<juce::int64>(used);
    used = 0;
    return ok;
}

bool DescriptorOutputStream::setPosition(juce::int64 newPosition)
{
    if (newPosition < 0) {
        return false;
    }
    const bool ok = writeBuffered();
    bufferStart = newPosition;
    return ok;
}

juce::int64 DescriptorOutputStream::getPosition()
{
    return bufferStart + static_cast<juce::int64>(used);
}

bool DescriptorOutputStream::write(const void* data, std::size_t bytes)
{
    const auto* bytesIn = static_cast<const char*>(data);
    // With an 8-byte buffer holding 6, a write of 4 flushes the 6 and buffers the 4; a write of 8
    // or more goes straight to the file.
    if (used + bytes > buffer.size()) {
        bool ok = writeBuffered();
        if (bytes >= buffer.size()) {
            ok = writeAllAt(fd, bytesIn, bytes, bufferStart) && ok;
            bufferStart += static_cast<juce::int64>(bytes);
            return ok;
        }
        std::memcpy(buffer.data(), bytesIn, bytes);
        used = bytes;
        return ok;
    }
    std::memcpy(buffer.data() + used, bytesIn, bytes);
    used += bytes;
    return true;
}

} // namespace quavermint
