/*
 * Repeats a listing on a thread of its own and passes the result on when it differs from the last
 * one handed over. The thread works on a shared Run and never on the scanner object, so a released
 * thread can outlive its owner. The stop flag is the only message between the two sides; it is set
 * and read under the Run's mutex, which is held during the callback but not during the listing.
 */
#include "platform/apps/AudioAppListScanner.h"

#include "platform/apps/AudioAppList.h"
#include "core/log/Log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace quavermint {

// The first four fields are set before the thread starts and not assigned afterwards, which is why
// they need no lock.
struct AudioAppListScanner::Run {
    Lister lister;
    Callback callback;
    int intervalMs = 0;
    bool withIcons = false;

    // Guards stopRequested. The callback runs with it held, so stop and release return only once a
    // callback in progress has ended and none follows.
    std::mutex mutex;
    std::condition_variable wakeup; // interrupts the wait between scans
    bool stopRequested = false;
};

namespace {

bool sameForDisplay(const std::vector<AudioApp>& a, const std::vector<AudioApp>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Compares position by position, so the same entries in another order count as a change.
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
    // Destroying a joinable std::thread would terminate the process.
    stop();
}

void AudioAppListScanner::start(Callback callback, int intervalMs, bool withIcons) {
    if (!callback) {
        return;
    }
    // Also leaves the thread member not joinable, which the assignment below requires.
    release();
    run = std::make_shared<Run>();
    run->lister = lister;
    run->callback = std::move(callback);
    run->intervalMs = intervalMs;
    run->withIcons = withIcons;
    thread = std::thread(&AudioAppListScanner::scanLoop, run);
}

void AudioAppListScanner::signalStop() {
    if (!run) {
        return;
    }
    {
        // Waits for a callback in progress. Setting the flag under the mutex also keeps the wakeup
        // from slipping between the thread's check of the flag and its wait.
        std::lock_guard lock(run->mutex);
        run->stopRequested = true;
    }
    run->wakeup.notify_all();
    run.reset();
}

void AudioAppListScanner::stop() {
    signalStop();
    if (thread.joinable()) {
        thread.join();
    }
}

void AudioAppListScanner::release() {
    signalStop();
    if (thread.joinable()) {
        thread.detach();
    }
}

void AudioAppListScanner::scanLoop(std::shared_ptr<Run> run) {
    std::vector<AudioApp> handedOver;
    bool handedOverAny = false;
    for (;;) {
        std::vector<AudioApp> apps;
        bool listed = false;
        try {
            // Runs without the mutex, so that release need not wait for a slow listing.
            apps = run->lister(run->withIcons);
            listed = true;
        } catch (const std::exception& error) {
            QM_LOG_ERROR("AudioAppListScanner: listing applications failed: {}", error.what());
        } catch (...) {
            QM_LOG_ERROR("AudioAppListScanner: listing applications failed");
        }
        std::unique_lock lock(run->mutex);
        // A list finished after the stop request is discarded here.
        if (run->stopRequested) {
            return;
        }
        if (listed && (!handedOverAny || !sameForDisplay(apps, handedOver))) {
            // Copied before the callback takes the list by move. A list whose callback throws
            // still counts as handed over and is not offered again until something changes.
            handedOver = apps;
            handedOverAny = true;
            // The scan runs inside host applications: an exception from their callback must not
            // end the process.
            try {
                run->callback(std::move(apps));
            } catch (const std::exception& error) {
                QM_LOG_ERROR("AudioAppListScanner: the list callback threw: {}", error.what());
            } catch (...) {
                QM_LOG_ERROR("AudioAppListScanner: the list callback threw");
            }
        }
        // Counted from the end of the callback: a 200 ms listing with a 1500 ms interval starts
        // about every 1700 ms. A negative interval means no pause.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, run->intervalMs));
        if (run->wakeup.wait_until(lock, deadline, [&run] { return run->stopRequested; })) {
            return;
        }
    }
}

} // namespace quavermint
