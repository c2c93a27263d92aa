#pragma once

#include "platform/apps/AudioApp.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quavermint {

// Keeps an application list current without blocking its owner: a thread of its own lists the
// applications at a fixed interval and hands the list to a callback only when it changed (length,
// or an entry's bundle id, name or playing state; a new pid or icon alone is no change). The source
// picker starts it when it opens (1500 ms, with icons) and releases it when it closes.
// Owned by one thread (the one that calls start, stop and release); the callback runs on the
// scanning thread.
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
    // Otherwise releases a running scan as release() does and starts a new one, whose first list
    // always reaches the callback (also an empty one). An exception from the callback or the lister
    // is logged and the scan goes on. Never call start, stop or release from inside the callback.
    void start(Callback callback, int intervalMs, bool withIcons);

    // Ends the scan: wakes the thread and waits until a scan in progress (one list, with icons
    // when asked for) and its callback are done. Safe when idle and more than once.
    void stop();

    // Ends the scan without waiting: a list in progress (which may wait for a sound server that
    // does not answer) is finished by the thread on its own, with copies of the lister and the
    // callback, and goes to nobody; the callback is not called after this returns. So the lister
    // must own what it uses. Safe when idle and more than once.
    void release();

private:
    struct Run; // one scan's thread state, shared by the owner and its thread

    static void scanLoop(std::shared_ptr<Run> run);
    void signalStop();

    const Lister lister;
    std::shared_ptr<Run> run; // the scan running now; null when idle
    std::thread thread;       // its thread; not joinable when idle or released
};

} // namespace quavermint
