#pragma once

// The desktop entries installed for the user, found in the XDG data folders and looked up by the
// program they start or by their sandbox id.

#include "platform/os/DesktopEntry.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quavermint::os {

// Where desktop entries and icon themes live, most important first.
struct XdgDataDirs {
    std::vector<std::filesystem::path> dirs;

    // $XDG_DATA_HOME (default ~/.local/share), then $XDG_DATA_DIRS (default
    // /usr/local/share:/usr/share). Relative entries are ignored, as the XDG base-directory rules require.
    static XdgDataDirs fromEnvironment();
};

// A snapshot of the entries: build it once, look up many times. Not thread-safe to build; const
// lookups may run on any thread.
class DesktopEntryIndex final {
public:
    // Reads every "applications/**/*.desktop" below the folders. An entry id found in an earlier
    // folder hides the same id in later ones (also when it is Hidden, which deletes it).
    DesktopEntryIndex(const XdgDataDirs& dirs, const std::vector<std::string>& languages);
    // The lookups point into the entries: copies would point into the original.
    DesktopEntryIndex(const DesktopEntryIndex&) = delete;
    DesktopEntryIndex& operator=(const DesktopEntryIndex&) = delete;

    // The entry whose Exec (or TryExec) starts a program of that file name; nullptr when none.
    // With several, one shown in menus beats a NoDisplay one, then the smallest id wins, so the
    // answer does not depend on the order the file system lists them in.
    const DesktopEntry* byExecutable(const std::string& fileName) const;
    // The entry of a sandboxed application: X-Flatpak equal to `appId`, else the entry whose id
    // is `appId`; nullptr when none.
    const DesktopEntry* bySandboxId(const std::string& appId) const;
    const DesktopEntry* byId(const std::string& id) const;

    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::string, DesktopEntry> entries_;              // by id, Hidden ones removed
    std::map<std::string, const DesktopEntry*> byExecutable_;
    std::map<std::string, const DesktopEntry*> byFlatpak_;
};

} // namespace quavermint::os
