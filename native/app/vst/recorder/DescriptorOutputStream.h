#pragma once

// A JUCE output stream over a file descriptor of our own, so that a take file can be created
// exclusively (O_EXCL, O_NOFOLLOW, mode 0600: things juce::FileOutputStream cannot ask for) and
// still be written by JUCE's WAV writer, which seeks back to patch its header when it closes.
// Buffered; owns the descriptor and closes it when it goes. One thread at a time.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace quavermint {

class DescriptorOutputStream final : public juce::OutputStream {
public:
    DescriptorOutputStream(int fd, std::size_t bufferBytes);
    ~DescriptorOutputStream() override;
    DescriptorOutputStream(const DescriptorOutputStream&) = delete;
    DescriptorOutputStream& operator=(const DescriptorOutputStream&) = delete;

    void flush() override;
    bool setPosition(juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    // False when the bytes could not all be written (a full disk); later writes are still tried,
    // so that the writer can patch its header after a failure.
    bool write(const void* data, std::size_t bytes) override;

private:
    bool writeBuffered();

    int fd;
    std::vector<char> buffer;
    std::size_t used = 0;       // bytes in `buffer`, written at `bufferStart` when flushed
    juce::int64 bufferStart = 0; // the file offset of buffer[0]
};

} // namespace quavermint
