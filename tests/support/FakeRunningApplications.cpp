/*
 * Serves a list of applications and a separate map of icons by pid, both changed and copied out
 * under one mutex.
 */
#include "support/FakeRunningApplications.h"

#include <algorithm>

namespace quavermint::test {

void FakeRunningApplications::add(os::RunningApplication application, std::vector<std::uint8_t> icon) {
    std::lock_guard lock(mutex_);
    // An empty icon is not stored, so iconPng finds no entry and returns an empty vector.
    if (!icon.empty()) {
        icons_[application.pid] = std::move(icon);
    }
    applications_.push_back(std::move(application));
}

void FakeRunningApplications::remove(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    // Takes out every entry with this pid, since add does not check for duplicates.
    std::erase_if(applications_, [pid](const os::RunningApplication& a) { return a.pid == pid; });
    icons_.erase(pid);
}

std::vector<os::RunningApplication> FakeRunningApplications::runningApplications() const {
    std::lock_guard lock(mutex_);
    return applications_;
}

std::vector<std::uint8_t> FakeRunningApplications::iconPng(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    const auto it = icons_.find(pid);
    return it == icons_.end() ? std::vector<std::uint8_t>{} : it->second;
}

} // namespace quavermint::test
