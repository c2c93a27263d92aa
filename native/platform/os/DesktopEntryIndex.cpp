/*
 * Collects the desktop entries below the data folders into one map by id, then builds two lookup
 * maps whose pointers lead into it. Folders are visited in order of importance, and the first file
 * met for an id settles that id. The lookup maps are filled only once the entries are complete, so
 * that rivals for the same program can be compared in a way that does not depend on file order.
 * After construction nothing changes, and the lookups just search the maps.
 */
#include "platform/os/DesktopEntryIndex.h"

#include "platform/os/TextFile.h"

#include <cstdlib>
#include <set>
#include <system_error>

namespace quavermint::os {
namespace {

// Desktop entries are small; anything bigger is not one.
constexpr std::size_t kMaxEntryBytes = 256 * 1024;

// Keeps absolute items only: "/a::b:/c" gives {"/a", "/c"}. `list` must not be null.
std::vector<std::filesystem::path> splitPathList(const char* list) {
    std::vector<std::filesystem::path> dirs;
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view item = rest.substr(0, colon);
        if (!item.empty() && item.front() == '/') {
            dirs.emplace_back(item);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

// "kde/org.kde.foo.desktop" below applications/ -> "kde-org.kde.foo".
std::string entryId(const std::filesystem::path& relative) {
    std::string id = relative.string();
    // Requires a path ending in ".desktop", otherwise the size could wrap; the constructor checks
    // the extension before it calls this.
    id.resize(id.size() - std::string_view(".desktop").size());
    for (char& c : id) {
        if (c == '/') {
            c = '-';
        }
    }
    return id;
}

void addIfBetter(std::map<std::string, const DesktopEntry*>& index, const std::string& key, const DesktopEntry& entry) {
    if (key.empty()) {
        return;
    }
    // For a new key, `current` is `entry` itself; for a taken key, emplace changes nothing and
    // `it` leads to the holder.
    const auto [it, inserted] = index.emplace(key, &entry);
    const DesktopEntry& current = *it->second;
    // If just one of the two is NoDisplay, the newcomer wins when the holder is that one.
    // Otherwise ids decide: "a-player" replaces "b-player", but not the reverse.
    const bool better = current.noDisplay != entry.noDisplay ? current.noDisplay : entry.id < current.id;
    if (!inserted && better) {
        it->second = &entry;
    }
}

} // namespace

XdgDataDirs XdgDataDirs::fromEnvironment() {
    XdgDataDirs result;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        result.dirs.emplace_back(dataHome);
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        result.dirs.push_back(std::filesystem::path(home) / ".local" / "share");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    for (auto& dir : splitPathList(dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share")) {
        result.dirs.push_back(std::move(dir));
    }
    return result;
}

DesktopEntryIndex::DesktopEntryIndex(const XdgDataDirs& dirs, const std::vector<std::string>& languages) {
    std::set<std::string> seen; // ids decided by an earlier folder, Hidden ones included
    for (const std::filesystem::path& dataDir : dirs.dirs) {
        const std::filesystem::path applications = dataDir / "applications";
        std::error_code error;
        // A missing "applications" folder sets `error` instead of throwing, and the loop below
        // does not run.
        std::filesystem::recursive_directory_iterator it(applications, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const std::filesystem::path& file = it->path();
            if (file.extension() != ".desktop" || !it->is_regular_file(error)) {
                continue;
            }
            const std::string id = entryId(file.lexically_relative(applications));
            // The id is claimed before the file is read, so a Hidden, unreadable or malformed
            // entry still blocks the same id in later folders.
            if (!seen.insert(id).second) {
                continue;
            }
            const std::optional<std::string> text = readSmallFile(file, kMaxEntryBytes);
            if (!text) {
                continue;
            }
            std::optional<DesktopEntry> entry = parseDesktopEntry(*text, id, languages);
            if (entry && !entry->hidden) {
                entries_.emplace(id, std::move(*entry));
            }
        }
    }
    // Pointers into a std::map stay valid as it grows, and entries_ is not touched again. An entry
    // whose Exec and TryExec name the same program simply meets itself here and stays.
    for (const auto& [id, entry] : entries_) {
        addIfBetter(byExecutable_, entry.executableName, entry);
        addIfBetter(byExecutable_, entry.tryExecName, entry);
        addIfBetter(byFlatpak_, entry.flatpakId, entry);
    }
}

const DesktopEntry* DesktopEntryIndex::byExecutable(const std::string& fileName) const {
    const auto it = byExecutable_.find(fileName);
    return it == byExecutable_.end() ? nullptr : it->second;
}

const DesktopEntry* DesktopEntryIndex::bySandboxId(const std::string& appId) const {
    // An explicit X-Flatpak key comes before an id that happens to be equal.
    if (const auto it = byFlatpak_.find(appId); it != byFlatpak_.end()) {
        return it->second;
    }
    return byId(appId);
}

const DesktopEntry* DesktopEntryIndex::byId(const std::string& id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

} // namespace quavermint::os
