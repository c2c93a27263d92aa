#include "platform/apps/AudioAppListScanner.h"

#include "platform/apps/AudioAppList.h"
#include "core/log/Log.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace quavermint {
namespace {

bool sameForDisplay(const std::vector<AudioApp>& a, const std::vector<AudioApp>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].bundleId != b[i].bundleId || a[i].playing != b[i].playing || a[i].name != b[i].name) {
            return false;
        }
    }
    return true;
}

} // namespace

AudioAppListScanner::AudioAppListScanner()
    : AudioAppListScanner([](bool withIcons) { return listAudioApps(withIcons); }) {}

AudioAppListScanner::AudioAppListScanner(Lister lister) : lister(std::move(lister)) {}

AudioAppListScanner::~AudioAppListScanner() {
    stop();
}

void AudioAppListScanner::start(Callback callback, int intervalMs, bool withIcons) {
    if (!callback) {
        return;
    }
    stop();
    {
        std::lock_guard lock(mutex);
        stopRequested = false;
    }
    thread = std::thread(&AudioAppListScanner::scanLoop, this, std::move(callback), intervalMs, withIcons);
}

void AudioAppListScanner::stop() {
    {
        std::lock_guard lock(mutex);
        stopRequested = true;
    }
    wakeup.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

bool AudioAppListScanner::waitForNextScan(int intervalMs) {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, intervalMs));
    return !wakeup.wait_until(lock, deadline, [this] { return stopRequested; });
}

void AudioAppListScanner::scanLoop(Callback callback, int intervalMs, bool withIcons) {
    std::vector<AudioApp> handedOver;
    bool handedOverAny = false;
    do {
        std::vector<AudioApp> apps;
        bool listed = false;
        try {
            apps = lister(withIcons);
            listed = true;
        } catch (const std::exception& error) {
            QM_LOG_ERROR("AudioAppListScanner: listing applications failed: {}", error.what());
        } catch (...) {
            QM_LOG_ERROR("AudioAppListScanner: listing applications failed");
        }
        {
            std::lock_guard lock(mutex);
            if (stopRequested) {
                return;
            }
        }
        if (listed && (!handedOverAny || !sameForDisplay(apps, handedOver))) {
            handedOver = apps;
            handedOverAny = true;
            // The scan runs inside host applications: an exception from their callback must not
            // end the process.
            try {
                callback(std::move(apps));
            } catch (const std::exception& error) {
                QM_LOG_ERROR("AudioAppListScanner: the list callback threw: {}", error.what());
            } catch (...) {
                QM_LOG_ERROR("AudioAppListScanner: the list callback threw");
            }
        }
    } while (waitForNextScan(intervalMs));
}

} // namespace quavermint
