#pragma once

// The applications the user is running: our stand-in for the Mac's list of running applications
// (NSWorkspace). On Linux (DesktopApplications) an application is a process of the user that has
// a desktop entry, matched by the program its Exec line starts, or runs in a Flatpak sandbox.

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint::os {

struct RunningApplication {
    std::int32_t pid = 0;
    // The application's identifier: the desktop entry id ("org.mozilla.firefox", "firefox-esr"),
    // or the Flatpak id for a sandboxed one. Never empty.
    std::string bundleId;
    // The entry's Name in the user's language, else the process name.
    std::string name;
    // File name of its executable; empty when it cannot be read.
    std::string executableName;
    // Shown to the user (the Mac's "regular" activation policy); false for entries marked
    // NoDisplay, which run in the background.
    bool regular = true;
};

// Every method may be called from any thread, blocks on reading the process table and the file
// system, never throws.
class IRunningApplications {
public:
    virtual ~IRunningApplications() = default;

    // One record per application, in ascending pid order. An application's own child processes
    // (the same application started by itself: browser content processes, sandbox helpers) are
    // not listed; the topmost process stands for it.
    virtual std::vector<RunningApplication> runningApplications() const = 0;

    // The icon of the application running as `pid`: the bytes of a 32 x 32 PNG image; empty when
    // it has none, or `pid` is no application.
    virtual std::vector<std::uint8_t> iconPng(std::int32_t pid) const = 0;
};

} // namespace quavermint::os
