/*
 * Queues property changes and posted tasks under one mutex and lets a single lazily started thread
 * take them out first in, first out. A change is matched against the registered listeners when the
 * thread reaches it, not when it was announced. Listeners, posters and tasks run with the mutex
 * released, so they may call back in here. Entries are shared pointers, which keeps a removed
 * listener's data alive for calls already on their way, and its gate then decides whether such a
 * call still runs.
 */
#include "platform/hal/PropertyNotifier.h"

#include "core/log/Log.h"

#include <exception>
#include <future>
#include <utility>

namespace quavermint::hal {

PropertyNotifier::PropertyNotifier() = default;

PropertyNotifier::~PropertyNotifier()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: otherwise the thread could test its wait condition, miss this wake
        // and sleep on while join() waits.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PropertyNotifier::add(ObjectId object, std::span<const PropertyAddress> addresses, PropertyListener listener,
                           ListenerPoster poster, ListenerId& id)
{
    auto entry = std::make_shared<Entry>();
    entry->object = object;
    entry->addresses.assign(addresses.begin(), addresses.end());
    entry->listener = std::move(listener);
    entry->poster = std::move(poster);
    std::lock_guard lock(mutex_);
    // deliver() needs the same mutex to see the entry, so the id is in place before a first call.
    // Counting from 1 keeps 0 free for kNoListener.
    id = nextId_++;
    entries_.emplace(id, std::move(entry));
}

bool PropertyNotifier::remove(ListenerId id)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) {
            return false;
        }
        entry = std::move(it->second);
        entries_.erase(it);
    }
    // Closed with mutex_ released, since a listener that is still running may itself need it, for
    // instance to add or remove another.
    entry->gate.close();
    return true;
}

void PropertyNotifier::notify(ObjectId object, std::vector<PropertyAddress> changed)
{
    if (changed.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (entries_.empty()) {
            return; // nobody to tell; a listener added later hears only what changes after it
        }
        queue_.push_back(Work{object, std::move(changed), {}});
        startThreadLocked();
    }
    wake_.notify_one();
}

void PropertyNotifier::post(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        // Queued even with no listener registered, unlike a change; drain() relies on this for its
        // marker.
        queue_.push_back(Work{kNoObject, {}, std::move(work)});
        startThreadLocked();
    }
    wake_.notify_one();
}

void PropertyNotifier::drain()
{
    // Waiting here would block the very thread that has to run the marker.
    if (onNotificationThread()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            return; // nothing was ever queued
        }
    }
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([done] { done->set_value(); });
    finished.wait();
}

std::size_t PropertyNotifier::listenerCount() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void PropertyNotifier::startThreadLocked()
{
    if (thread_.joinable()) {
        return;
    }
    thread_ = std::thread([this] {
        // Stored before run(), so even the first listener or task is recognised by
        // onNotificationThread().
        threadId_.store(std::this_thread::get_id(), std::memory_order_release);
        run();
    });
}

void PropertyNotifier::run()
{
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue, so stopping abandons whatever is still waiting in it.
            if (stopping_) {
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        if (work.task) {
            work.task();
        } else {
            deliver(work);
        }
    }
}

void PropertyNotifier::deliver(const Work& work)
{
    // A snapshot taken under the lock and called without it; a listener removed in between by an
    // earlier one is stopped by its gate.
    std::vector<std::pair<std::shared_ptr<Entry>, std::vector<PropertyAddress>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            if (entry->object != work.object) {
                continue;
            }
            std::vector<PropertyAddress> matched;
            for (const PropertyAddress& changed : work.changed) {
                for (const PropertyAddress& listened : entry->addresses) {
                    if (covers(listened, changed)) {
                        matched.push_back(changed);
                        // One match is enough: a listener registered for both the input and the
                        // wildcard scope gets a changed input address once, not twice.
                        break;
                    }
                }
            }
            if (!matched.empty()) {
                targets.emplace_back(entry, std::move(matched));
            }
        }
    }
    for (auto& [entry, matched] : targets) {
        if (!entry->poster) {
            call(*entry, work.object, matched);
            continue;
        }
        // The closure owns its entry and addresses, as it may run after this function has
        // returned.
        entry->poster([entry = entry, object = work.object, changed = std::move(matched)] {
            call(*entry, object, changed);
        });
    }
}

void PropertyNotifier::call(Entry& entry, ObjectId object, std::span<const PropertyAddress> changed)
{
    GateCall inside(entry.gate);
    if (!inside) {
        return;
    }
    // Listeners are our own code and should not throw; one that does must not end the thread.
    try {
        entry.listener(object, changed);
    } catch (const std::exception& e) {
        QM_LOG_ERROR("Sound server: a property listener of object {} threw: {}", object, e.what());
    } catch (...) {
        QM_LOG_ERROR("Sound server: a property listener of object {} threw", object);
    }
}

} // namespace quavermint::hal
