#pragma once

// The marker the factory leaves behind to show that a host loaded the module: one line with the
// version and the build's date and time. Its path is "/tmp/quavermint-driver-loaded", or the value
// of QUAVERMINT_DRIVER_MARKER (tests).
namespace quavermint::driver {

inline constexpr const char* kLoadMarkerPath = "/tmp/quavermint-driver-loaded";
inline constexpr const char* kLoadMarkerEnv = "QUAVERMINT_DRIVER_MARKER";

// Writes the marker, replacing an earlier one of ours. The path is opened without following a
// symlink, and a file that is not a regular file of our own user is left alone (the folder is shared
// by every user). Failures are ignored: the marker is a diagnostic. Returns true when written.
bool writeLoadMarker(const char* version) noexcept;

} // namespace quavermint::driver
