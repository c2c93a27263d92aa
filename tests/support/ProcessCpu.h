#pragma once

// CPU seconds every live thread of a process has run so far, to the nanosecond (the scheduler's
// own account; /proc/<pid>/stat counts in clock ticks, too coarse for a second of work).
// Header-only: benchmarks and tests read other processes' figures with it.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quavermint::test {

inline double processCpuSeconds(pid_t pid) {
    double nanos = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpu = 0;
        if (schedstat >> onCpu) {
            nanos += onCpu;
        }
    }
    return nanos / 1e9;
}

} // namespace quavermint::test
