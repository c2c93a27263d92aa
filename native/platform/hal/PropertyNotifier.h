#pragma once

#include "platform/hal/CallGate.h"
#include "platform/hal/ObjectId.h"
#include "platform/hal/PropertyAddress.h"
#include "platform/hal/PropertyListener.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace quavermint::hal {

// The listener bookkeeping every backend shares, so that both honour one contract: a backend
// announces changes with notify() from any thread (also its own main loop, also with its locks
// held: notify never calls out), and one notification thread of this object calls the function
// listeners and hands queue listeners to their posters, in the order of the notifications.
// Removal is synchronous through a CallGate per listener. The thread starts with the first work
// it has to do, so that a backend nobody listens to (a scenario checked and dropped, a short-lived
// world) runs none; announcements while no listener is registered reach nobody and are dropped.
//
// Owned by the backend; lives as long as it. Not copyable.
class PropertyNotifier final {
public:
    PropertyNotifier();
    // Stops the notification thread; notifications not yet delivered are dropped.
    ~PropertyNotifier();
    PropertyNotifier(const PropertyNotifier&) = delete;
    PropertyNotifier& operator=(const PropertyNotifier&) = delete;

    // Registers a listener; an empty `poster` makes a function listener. Any thread. `id` is
    // written before the listener can first be called, so a listener may remove itself by it.
    void add(ObjectId object, std::span<const PropertyAddress> addresses, PropertyListener listener,
             ListenerPoster poster, ListenerId& id);
    // Synchronous removal (see ISoundServer::removePropertyListener). False for an unknown id.
    bool remove(ListenerId id);

    // Announces that these properties of `object` changed. Any thread; never blocks on listeners.
    void notify(ObjectId object, std::vector<PropertyAddress> changed);
    // Runs `work` on the notification thread, after the notifications announced before it.
    void post(std::function<void()> work);
    // Blocks until everything announced or posted before the call has been delivered: function
    // listeners have returned and queue listeners have been handed to their posters. Returns at
    // once when called on the notification thread.
    void drain();

    bool onNotificationThread() const noexcept
    {
        // acquire: pairs with the thread's store; any other thread sees an id that is not its own
        return std::this_thread::get_id() == threadId_.load(std::memory_order_acquire);
    }
    // Listeners currently registered (for leak checks in tests).
    std::size_t listenerCount() const;

private:
    struct Entry {
        ObjectId object = kNoObject;
        std::vector<PropertyAddress> addresses;
        PropertyListener listener;
        ListenerPoster poster;
        CallGate gate;
    };
    struct Work {
        ObjectId object = kNoObject;
        std::vector<PropertyAddress> changed;
        std::function<void()> task; // set for post()/drain(); then `changed` is unused
    };

    void startThreadLocked(); // mutex_ held
    void run();
    void deliver(const Work& work);
    static void call(Entry& entry, ObjectId object, std::span<const PropertyAddress> changed);

    mutable std::mutex mutex_; // guards everything below but threadId_; thread_ is started under it
    std::condition_variable wake_;
    std::map<ListenerId, std::shared_ptr<Entry>> entries_;
    std::deque<Work> queue_;
    ListenerId nextId_ = 1;
    bool stopping_ = false;

    std::atomic<std::thread::id> threadId_{}; // written once by the thread before it takes any work
    std::thread thread_;
};

} // namespace quavermint::hal
