/*
 * Scans the list in order and passes over entries with a zero or negative pid, which stand for no
 * process.
 */
#include "app/tray/worker/RunningPid.h"

namespace quavermint {

std::optional<std::uint32_t> runningPidOf(const std::vector<AudioApp>& apps, const std::string& key) {
    for (const AudioApp& app : apps) {
        if (app.bundleId == key && app.pid > 0) {
            return static_cast<std::uint32_t>(app.pid);
        }
    }
    return std::nullopt;
}

} // namespace quavermint
