/*
 * Turns a stream of audio packets into one WAV file whose size fields are filled in last. start
 * opens the file and writes a header with zero sizes, push appends packet bytes and keeps the
 * running total, and closeLocked writes that total back into the header. The descriptor doubles as
 * the state: a negative value means closed, and then push and closeLocked do nothing. Both Locked
 * helpers expect the caller to hold the mutex already.
 */
#include "core/sinks/WavFileSink.h"

#include "core/log/Log.h"
#include "core/pipeline/QuavermintError.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quavermint {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatIeeeFloat = 3;

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xff);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Stores the low byte first, as RIFF requires, whatever the byte order of the machine: 0x12345678
// becomes 78 56 34 12.
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
    }
}

std::array<std::uint8_t, WavFileSink::kHeaderBytes> makeHeader(const AudioDescription& format)
{
    std::array<std::uint8_t, WavFileSink::kHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put32(h.data() + 4, 0);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    // 16 is the length of the format fields that follow, from offset 20 up to the "data" tag at
    // offset 36.
    put32(h.data() + 16, 16);
    put16(h.data() + 20, format.sampleFormat == SampleFormat::Float ? kFormatIeeeFloat : kFormatPcm);
    put16(h.data() + 22, static_cast<std::uint16_t>(format.channels));
    put32(h.data() + 24, format.sampleRate);
    // One frame holds a sample for each channel. With 2 channels of 16 bits it is 2 * (16 / 8) = 4
    // bytes, so at 48000 Hz the byte rate below is 192000.
    const auto blockAlign = static_cast<std::uint16_t>(format.channels * (format.bitsPerSample / 8));
    put32(h.data() + 28, format.sampleRate * blockAlign);
    put16(h.data() + 32, blockAlign);
    put16(h.data() + 34, static_cast<std::uint16_t>(format.bitsPerSample));
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, 0);
    return h;
}

// Writes all n bytes unless the system refuses; returns how many were written and sets `error`.
std::uint64_t writeAll(int fd, const std::uint8_t* data, std::uint64_t n, int& error)
{
    std::uint64_t done = 0;
    error = 0;
    // write may accept fewer bytes than asked, so the loop resumes from where it stopped. An
    // interrupted call has written nothing and is simply repeated.
    while (done < n) {
        const ssize_t r = ::write(fd, data + done, n - done);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        // A zero return sets no errno. Treating it as an I/O error keeps the loop from spinning
        // and gives the caller something to log.
        if (r == 0) {
            error = EIO;
            break;
        }
        done += static_cast<std::uint64_t>(r);
    }
    return done;
}

// pwrite leaves the append position alone. A short write counts as failure.
bool patch32(int fd, off_t offset, std::uint32_t value)
{
    std::uint8_t bytes[4];
    put32(bytes, value);
    return ::pwrite(fd, bytes, sizeof bytes, offset) == static_cast<ssize_t>(sizeof bytes);
}

} // namespace

WavFileSink::WavFileSink(const std::string& path, const AudioDescription& format) : path(path), format(format) {}

WavFileSink::~WavFileSink()
{
    try {
        std::lock_guard lock(mutex);
        closeLocked();
    } catch (...) {
        // Destruction never throws.
    }
}

void WavFileSink::start()
{
    std::lock_guard lock(mutex);
    // A start without a stop in between first completes the earlier file, while its byte count is
    // still intact. This must precede the open, which may truncate the same path.
    closeLocked();
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw FileError("Failed to open WAV file: " + path);
    }
    audioBytesWritten = 0;
    writeFailed = false;
    fullWarned = false;
    const auto header = makeHeader(format);
    int error = 0;
    if (writeAll(fd, header.data(), header.size(), error) != header.size()) {
        ::close(fd);
        // The descriptor is closed here rather than through closeLocked, so no sizes are patched
        // into an incomplete header. With -1 stored, later pushes and stops see a closed sink.
        fd = -1;
        QM_LOG_ERROR("WavFileSink: cannot write the header of {}: {}", path, std::strerror(error));
        throw FileError("Failed to open WAV file: " + path);
    }
    QM_LOG_INFO("WavFileSink opened: {} ({}Hz {}ch {}bit)", path, format.sampleRate, format.channels,
                format.bitsPerSample);
}

void WavFileSink::stop()
{
    std::lock_guard lock(mutex);
    closeLocked();
}

std::uint64_t WavFileSink::audioBytes() const
{
    std::lock_guard lock(mutex);
    return audioBytesWritten;
}

void WavFileSink::push(int, const std::shared_ptr<MediaPacketSample>& packet)
{
    if (!packet || packet->data == nullptr || packet->size == 0) {
        return;
    }
    // Set under the lock but acted on after it is released: the mutex is not recursive, so an
    // error callback that calls stop or audioBytes would otherwise deadlock.
    bool report = false;
    {
        std::lock_guard lock(mutex);
        if (fd < 0 || writeFailed) {
            return;
        }
        std::uint64_t size = packet->size;
        // A packet is taken whole or not at all, and a total of exactly kMaxAudioBytes still fits.
        // The check is made per packet; fullWarned silences repeated warnings and does not itself
        // stop writing.
        if (audioBytesWritten + size > kMaxAudioBytes) {
            if (!fullWarned) {
                fullWarned = true;
                QM_LOG_WARN("WavFileSink: {} holds as much audio as a WAV file can describe; dropping the rest",
                            path);
            }
            return;
        }
        int error = 0;
        const std::uint64_t written = writeAll(fd, packet->data, size, error);
        if (written == size) {
            audioBytesWritten += written;
            return;
        }
        failLocked(error, written);
        report = true;
    }
    if (report) {
        reportError({MediaFilterError::kSinkWriteFailed});
    }
}

void WavFileSink::failLocked(int error, std::uint64_t written)
{
    writeFailed = true;
    // Keep only whole frames of what reached the file, so the data chunk stays well-formed.
    const std::uint64_t frameBytes = format.blockAlign > 0 ? format.blockAlign : 1;
    // Integer division drops the partial frame. With 4-byte frames, 1000 bytes already stored and
    // 10 more written, 1010 / 4 * 4 keeps 1008, and the file is cut to 44 + 1008 = 1052 bytes.
    const std::uint64_t kept = (audioBytesWritten + written) / frameBytes * frameBytes;
    if (::ftruncate(fd, static_cast<off_t>(kHeaderBytes + kept)) == 0) {
        audioBytesWritten = kept;
    } else {
        audioBytesWritten += written; // the partial frame stays; the header still says what is there
    }
    QM_LOG_ERROR("WavFileSink: writing {} failed after {} bytes of audio: {}", path, audioBytesWritten,
                 std::strerror(error));
}

void WavFileSink::closeLocked()
{
    if (fd < 0) {
        return;
    }
    // The narrowing loses nothing, because push refuses packets that would take the total past
    // kMaxAudioBytes. That limit also keeps audio + 36 from wrapping.
    const auto audio = static_cast<std::uint32_t>(audioBytesWritten);
    // The RIFF size leaves out its own 8-byte prefix, hence 44 - 8 = 36 on top of the audio. For
    // 1000 audio bytes, offset 4 gets 1036 and offset 40 gets 1000.
    const bool patched = patch32(fd, 4, audio + 36) && patch32(fd, 40, audio);
    if (!patched) {
        QM_LOG_ERROR("WavFileSink: cannot patch the header of {}: {}", path, std::strerror(errno));
    }
    ::close(fd);
    // Makes a repeated close harmless, such as the destructor running after stop.
    fd = -1;
    QM_LOG_INFO("WavFileSink closed: {} ({} bytes audio data)", path, audioBytesWritten);
}

} // namespace quavermint
