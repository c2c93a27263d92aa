#pragma once

#include "platform/os/DesktopEntryIndex.h"
#include "platform/os/ProcessTable.h"
#include "platform/os/RunningApplications.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quavermint::os {

// Running applications found through desktop entries (see RunningApplications.h): a process of
// `uid` is an application when it runs in a Flatpak sandbox, or when the file name of its
// executable, else its command name (a script's name), is the program of a desktop entry.
// The entries are read again when an "applications" folder changed (a file added or removed);
// edits inside an existing file are seen after the next such change.
// The process table must outlive this object.
class DesktopApplications final : public IRunningApplications {
public:
    DesktopApplications(const IProcessTable& processes, XdgDataDirs dirs, std::vector<std::string> languages,
                        std::uint32_t uid);
    // The user's own applications, with the folders and language of the environment.
    explicit DesktopApplications(const IProcessTable& processes);
    DesktopApplications(const DesktopApplications&) = delete;
    DesktopApplications& operator=(const DesktopApplications&) = delete;

    std::vector<RunningApplication> runningApplications() const override;
    std::vector<std::uint8_t> iconPng(std::int32_t pid) const override;

private:
    struct Match {
        RunningApplication application;
        const DesktopEntry* entry = nullptr; // may be null for a sandboxed application
        std::int32_t parentPid = 0;
    };

    std::shared_ptr<const DesktopEntryIndex> currentIndex() const;
    std::optional<Match> match(std::int32_t pid, const DesktopEntryIndex& index) const;

    const IProcessTable& processes_;
    const XdgDataDirs dirs_;
    const std::vector<std::string> languages_;
    const std::uint32_t uid_;

    mutable std::mutex indexMutex_; // guards index_ and indexStamp_
    mutable std::shared_ptr<const DesktopEntryIndex> index_;
    mutable std::vector<std::int64_t> indexStamp_;
};

} // namespace quavermint::os
