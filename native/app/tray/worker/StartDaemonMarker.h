#pragma once

// The start request the capture plug-in leaves for the menu-bar application: the file
// "start-daemon-request" in the service's run folder (runDir()). The folder may lie below a place
// every user can write to ("/tmp/quavermint-<uid>"), so the marker only counts inside a folder
// that is ours and closed to others, and is never followed through a link.
#include <filesystem>

namespace quavermint {

inline constexpr const char* kStartDaemonMarkerName = "start-daemon-request";

// True when a marker was there; it is deleted either way. A missing run folder holds none (it is
// not created here); a run folder that is not ours, a link in the marker's place or anything but a
// plain file counts as no request (a link is removed, never followed). Any thread; blocks on the
// file system only.
bool takeStartDaemonMarker(const std::filesystem::path& runFolder);

} // namespace quavermint
