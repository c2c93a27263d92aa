/*
 * Formats each log line in a stack buffer and sends it to standard error and, once a file is open,
 * to that file too. open() publishes the descriptor through an atomic, write() loads it afresh for
 * each line, and the destructor takes it back before closing it.
 */
#include "driver/module/DriverLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace quavermint::driver {

DriverLog::~DriverLog() {
    const int fd = fileFd.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

void DriverLog::open() noexcept {
    const char* path = std::getenv(kDriverLogEnv);
    // With a file already open, a repeated call returns here, so the first descriptor is neither
    // replaced nor leaked.
    if (path == nullptr || *path == '\0' || fileFd.load() >= 0) {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fileFd.store(fd);
    }
}

void DriverLog::info(const char* format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    write("Default", format, arguments);
    va_end(arguments);
}

void DriverLog::error(const char* format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    write("Error", format, arguments);
    va_end(arguments);
}

void DriverLog::write(const char* type, const char* format, std::va_list arguments) noexcept {
    char line[1024];
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    int length = static_cast<int>(std::strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S", &local));
    length += std::snprintf(line + length, sizeof line - length, ".%06ld %s[%s] %s: ", now.tv_nsec / 1000,
        kLogSubsystem, kLogCategory, type);
    // The result is the length the whole message would have had, so length can pass the end of the
    // buffer until the clamp below.
    const int message = std::vsnprintf(line + length, sizeof line - length - 1, format, arguments);
    if (message > 0) {
        length += message;
    }
    // A cut message ends at index 1021 with its terminator at 1022; the newline then overwrites
    // that terminator.
    if (length > static_cast<int>(sizeof line) - 2) {
        length = static_cast<int>(sizeof line) - 2; // cut long lines, keep the line end
    }
    line[length++] = '\n';
    // Best effort: a log line that cannot be written is lost, nothing else happens.
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line, length);
    const int fd = fileFd.load();
    if (fd >= 0) {
        ignored = ::write(fd, line, length);
    }
}

FourCharText fourCharText(unsigned code) noexcept {
    FourCharText result{};
    for (int i = 0; i < 4; ++i) {
        // The highest byte comes first: 0x6E616D65 gives "name".
        const unsigned char c = static_cast<unsigned char>(code >> (24 - 8 * i));
        result.text[i] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    result.text[4] = '\0';
    return result;
}

} // namespace quavermint::driver
