#pragma once

#include "platform/apps/AudioApp.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quavermint {

// Keeps an application list current without blocking its owner: a thread of its own lists the
// applications at a fixed interval and hands the list to a callback only when it changed (length,
// or an entry's bundle id, name or playing state; a new pid or icon alone is no change). The source
// picker starts it when it opens (1500 ms, with icons) and stops it when it closes.
// Owned by one thread (the one that calls start and stop); the callback runs on the scanning thread.
class AudioAppListScanner final {
public:
    using Callback = std::function<void(std::vector<AudioApp>)>;
    // Makes one list (listAudioApps); called on the scanning thread.
    using Lister = std::function<std::vector<AudioApp>(bool withIcons)>;

    // Lists this machine's applications.
    AudioAppListScanner();
    explicit AudioAppListScanner(Lister lister);
    // Stops the scan (see stop).
    ~AudioAppListScanner();
    AudioAppListScanner(const AudioAppListScanner&) = delete;
    AudioAppListScanner& operator=(const AudioAppListScanner&) = delete;

    // An empty callback returns at once and changes nothing (a running scan keeps running).
    // Otherwise stops a running scan as stop() does and starts a new one, whose first list always
    // reaches the callback (also an empty one). An exception from the callback or the lister is
    // logged and the scan goes on. Never call start or stop from inside the callback: they join
    // the scanning thread.
    void start(Callback callback, int intervalMs, bool withIcons);

    // Ends the scan: wakes the thread and waits until a scan in progress (one list, with icons
    // when asked for) and its callback are done. Safe when idle and more than once.
    void stop();

private:
    void scanLoop(Callback callback, int intervalMs, bool withIcons);
    bool waitForNextScan(int intervalMs);

    const Lister lister;
    std::thread thread;            // the scanning thread; not joinable when idle
    std::mutex mutex;              // guards stopRequested
    std::condition_variable wakeup; // interrupts the wait between scans
    bool stopRequested = false;
};

} // namespace quavermint
