/*
 * Matches processes against desktop entries to tell which of them are applications. Both public
 * calls first take the current index as a shared pointer, so a rebuild on another thread cannot
 * free the entries their matches point into. The listing then asks match() about every pid and
 * leaves out children that belong to the same application as their parent, while the icon call
 * matches one pid and loads the icon its entry names. After construction only the cached index and
 * its folder stamp change, both under indexMutex_.
 */
#include "platform/os/DesktopApplications.h"

#include "platform/os/IconTheme.h"

#include <map>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quavermint::os {
namespace {

// Modification times of the "applications" folders (and their direct sub-folders), so the index
// is rebuilt only when entries were added or removed.
std::vector<std::int64_t> folderStamp(const XdgDataDirs& dirs) {
    std::vector<std::int64_t> stamp;
    auto add = [&stamp](const std::filesystem::path& dir) {
        struct stat info {};
        if (::stat(dir.c_str(), &info) == 0) {
            // Whole nanoseconds in one number: 2 s and 5 ns become 2'000'000'005, so two changes
            // within the same second can still differ.
            stamp.push_back(static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec);
        } else {
            // A folder that cannot be read still takes a place, so its later appearance changes
            // the stamp and triggers a rebuild.
            stamp.push_back(-1);
        }
    };
    for (const std::filesystem::path& dataDir : dirs.dirs) {
        const std::filesystem::path applications = dataDir / "applications";
        add(applications);
        std::error_code error;
        for (std::filesystem::directory_iterator it(applications, error), end; !error && it != end; it.increment(error)) {
            if (it->is_directory(error)) {
                add(it->path());
            }
        }
    }
    return stamp;
}

} // namespace

DesktopApplications::DesktopApplications(const IProcessTable& processes, XdgDataDirs dirs,
                                         std::vector<std::string> languages, std::uint32_t uid)
    : processes_(processes), dirs_(std::move(dirs)), languages_(std::move(languages)), uid_(uid) {}

DesktopApplications::DesktopApplications(const IProcessTable& processes)
    : DesktopApplications(processes, XdgDataDirs::fromEnvironment(), languageTags(messagesLocaleFromEnvironment()),
                          static_cast<std::uint32_t>(::geteuid())) {}

std::shared_ptr<const DesktopEntryIndex> DesktopApplications::currentIndex() const {
    // Taken before the index is built: if a folder changes during the build, the older stamp is
    // stored and the next call sees a difference and builds again.
    std::vector<std::int64_t> stamp = folderStamp(dirs_);
    std::lock_guard lock(indexMutex_);
    if (!index_ || stamp != indexStamp_) {
        // A new object replaces the old one instead of changing it, because other callers may
        // still be reading the old one without the lock.
        index_ = std::make_shared<const DesktopEntryIndex>(dirs_, languages_);
        indexStamp_ = std::move(stamp);
    }
    return index_;
}

std::optional<DesktopApplications::Match> DesktopApplications::match(std::int32_t pid,
                                                                      const DesktopEntryIndex& index) const {
    const std::optional<ProcessShortInfo> info = processes_.shortInfo(pid);
    if (!info || info->uid != uid_) {
        return std::nullopt;
    }
    Match found;
    found.parentPid = info->parentPid;
    const std::optional<std::string> path = processes_.executablePath(pid);
    found.application.pid = pid;
    found.application.executableName = path ? lastPathComponent(*path) : std::string();
    // The sandbox id alone makes the process an application, so a missing entry is no reason to
    // give up here, unlike in the branch below.
    if (const std::optional<std::string> sandbox = processes_.sandboxAppId(pid)) {
        found.entry = index.bySandboxId(*sandbox);
        found.application.bundleId = *sandbox;
    } else {
        if (!found.application.executableName.empty()) {
            found.entry = index.byExecutable(found.application.executableName);
        }
        // Covers scripts: if no entry starts "python3.11", the command name "bar.py" can still
        // find the entry whose Exec runs bar.py.
        if (found.entry == nullptr) {
            found.entry = index.byExecutable(info->commandName);
        }
        if (found.entry == nullptr) {
            return std::nullopt;
        }
        found.application.bundleId = found.entry->id;
    }
    if (found.entry != nullptr && !found.entry->name.empty()) {
        found.application.name = found.entry->name;
    } else {
        found.application.name = processes_.processName(pid).value_or(info->commandName);
    }
    found.application.regular = found.entry == nullptr || !found.entry->noDisplay;
    return found;
}

std::vector<RunningApplication> DesktopApplications::runningApplications() const {
    const std::shared_ptr<const DesktopEntryIndex> index = currentIndex();
    // All matches are collected before any is judged, since a child's pid can come before its
    // parent's. The map also puts the result in pid order.
    std::map<std::int32_t, RunningApplication> byPid;
    std::map<std::int32_t, std::int32_t> parentOf;
    for (const std::int32_t pid : processes_.pids()) {
        if (std::optional<Match> found = match(pid, *index)) {
            parentOf[pid] = found->parentPid;
            byPid.emplace(pid, std::move(found->application));
        }
    }
    std::vector<RunningApplication> applications;
    for (auto& [pid, application] : byPid) {
        const auto parent = parentOf.find(pid);
        if (parent != parentOf.end()) {
            const auto parentApplication = byPid.find(parent->second);
            // Skipped helpers stay in byPid, so a chain collapses to its top: with 10 -> 11 -> 12
            // in one application, 11 is dropped because of 10 and 12 because of 11. Only the
            // direct parent counts.
            if (parentApplication != byPid.end() && parentApplication->second.bundleId == application.bundleId) {
                continue; // a helper of the application above it
            }
        }
        applications.push_back(application);
    }
    return applications;
}

std::vector<std::uint8_t> DesktopApplications::iconPng(std::int32_t pid) const {
    // Must stay alive until the icon name has been read, because found->entry points into this
    // index.
    const std::shared_ptr<const DesktopEntryIndex> index = currentIndex();
    const std::optional<Match> found = match(pid, *index);
    if (!found || found->entry == nullptr || found->entry->icon.empty()) {
        return {};
    }
    return loadAppIconPng(found->entry->icon, dirs_);
}

} // namespace quavermint::os
