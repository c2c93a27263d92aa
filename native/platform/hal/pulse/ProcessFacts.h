#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quavermint::hal::pulse {

// What /proc tells about a client process of the sound server. Any thread; reads two small
// files, never blocks on anything else.

// Field 4 of /proc/<pid>/stat; nullopt when the process is gone or the file unreadable.
std::optional<std::int32_t> parentPidOf(std::int32_t pid);

// The Flatpak application id of a sandboxed process ("name" in the [Application] group of its
// /.flatpak-info); empty when the process is not sandboxed or the file cannot be read.
std::string flatpakIdOf(std::int32_t pid);

// Parses the text of a .flatpak-info file (see flatpakIdOf); empty when it names no application.
std::string flatpakIdFromInfo(const std::string& text);

// The application identifier of a process object: "application.id" when the client set one, else
// its Flatpak id (from the server's portal property or /.flatpak-info), else its binary's name.
std::string bundleIdFor(const std::string& applicationId, const std::string& flatpakId, const std::string& binary);

} // namespace quavermint::hal::pulse
