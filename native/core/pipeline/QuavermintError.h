#pragma once

#include <stdexcept>
#include <string>

namespace quavermint {

// The service's runtime errors. Thrown inside a process only; across threads, audio callbacks
// and the protocol they become error codes.
class QuavermintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Access to the microphone or to system audio was refused.
class PermissionError : public QuavermintError {
public:
    using QuavermintError::QuavermintError;
};

// A device or stage cannot deliver or take the wanted format.
class FormatError : public QuavermintError {
public:
    using QuavermintError::QuavermintError;
};

// A sound-server failure or a missing device. `code` is the status that caused it, 0 when none.
class DeviceError : public QuavermintError {
public:
    explicit DeviceError(const std::string& message, int code = 0)
        : QuavermintError(message), code(code)
    {
    }

    int code;
};

// The aggregate device of a system-audio capture did not start in time.
class AggregateDeviceTimeoutError : public DeviceError {
public:
    using DeviceError::DeviceError;
};

// A file sink could not create or write its file.
class FileError : public QuavermintError {
public:
    using QuavermintError::QuavermintError;
};

} // namespace quavermint
