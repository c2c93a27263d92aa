#pragma once

#include "platform/os/RunningApplications.h"

#include <map>
#include <mutex>

namespace quavermint::test {

// Running applications the test lists, with icons per pid. Thread-safe, so a test may change it
// while a scanner thread reads it.
class FakeRunningApplications final : public os::IRunningApplications {
public:
    void add(os::RunningApplication application, std::vector<std::uint8_t> icon = {});
    void remove(std::int32_t pid);

    std::vector<os::RunningApplication> runningApplications() const override;
    std::vector<std::uint8_t> iconPng(std::int32_t pid) const override;

private:
    mutable std::mutex mutex_; // guards both lists
    std::vector<os::RunningApplication> applications_; // in the order added
    std::map<std::int32_t, std::vector<std::uint8_t>> icons_;
};

} // namespace quavermint::test
