#pragma once

#include "platform/hal/ISoundServer.h"
#include "platform/os/IDispatchQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace quavermint {

// The live set of the sound server's process objects that play audio right now, this product's own
// processes (bundle ids beginning with "com.quavermint") left out. Kept without polling: listeners
// on the process list and on each process's running state and output devices. The deaf-tap watchdog
// of the system-audio source owns one per run and is woken through `onChange` whenever a process
// starts or stops playing, changes its output devices, or goes away.
//
// Every listener and both scans run one at a time on the watcher's serial queue
// ("com.quavermint.playback-watcher"); `onChange` runs there too. Only the playing set is shared
// with other threads, under a mutex. Neither copied nor moved; the server and the queue must
// outlive it.
class PlaybackWatcher final {
public:
    // Listens to the process list on `queue` and fills the set before it returns (a synchronous
    // scan on the queue). `onChange` (may be empty) is called after every change. Never throws;
    // a listener that cannot be added leaves its object unwatched.
    PlaybackWatcher(hal::ISoundServer& server, std::shared_ptr<os::IDispatchQueue> queue,
                    std::function<void()> onChange);
    // Removes every listener and waits until nothing queued for the watcher is left, so no
    // listener and no onChange runs after it returns. Not from the watcher's own queue.
    ~PlaybackWatcher();
    PlaybackWatcher(const PlaybackWatcher&) = delete;
    PlaybackWatcher& operator=(const PlaybackWatcher&) = delete;

    // Any thread. The process objects playing now, in id order.
    std::vector<hal::ObjectId> playing() const;

private:
    // On the queue.
    void onProcessListChanged();
    void onProcessChanged(hal::ObjectId object);
    bool isOwnProcess(hal::ObjectId object);

    hal::ISoundServer& server_;
    std::shared_ptr<os::IDispatchQueue> queue_;
    std::function<void()> onChange_;
    hal::ListenerId processListListener_ = hal::kNoListener;

    // Touched on the queue only (and by the destructor after the queue has drained).
    std::map<hal::ObjectId, std::vector<hal::ListenerId>> listened_;
    std::map<hal::ObjectId, bool> ownProcess_;

    mutable std::mutex mutex_; // guards playing_
    std::set<hal::ObjectId> playing_;
};

} // namespace quavermint
