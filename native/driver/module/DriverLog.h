#pragma once

// The driver's log, standing in for the system log handle of subsystem "com.quavermint.driver",
// category "HAL". The module runs inside a host process whose logger it does not own, so it writes
// its own lines: to standard error, and also appended to the file named by QUAVERMINT_DRIVER_LOG
// when that variable is set when the log opens (tests read it). Messages use printf formats.
//
// Any thread but the IO thread: each line is one write() call, lines from several threads never mix.
#include <atomic>
#include <cstdarg>

namespace quavermint::driver {

inline constexpr const char* kDriverLogEnv = "QUAVERMINT_DRIVER_LOG";
inline constexpr const char* kLogSubsystem = "com.quavermint.driver";
inline constexpr const char* kLogCategory = "HAL";

class DriverLog final {
public:
    DriverLog() = default;
    ~DriverLog();
    DriverLog(const DriverLog&) = delete;
    DriverLog& operator=(const DriverLog&) = delete;

    // The factory, once: opens the file of QUAVERMINT_DRIVER_LOG (O_APPEND, no symlink followed).
    // Lines logged before go to standard error only.
    void open() noexcept;

    void info(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

private:
    void write(const char* type, const char* format, std::va_list arguments) noexcept;

    std::atomic<int> fileFd{-1}; // written once by open(), read by every line
};

// A four-character code as printable text ("name"); other bytes show as '?'.
struct FourCharText {
    char text[5];
};
FourCharText fourCharText(unsigned code) noexcept;

} // namespace quavermint::driver
