/*
 * Tracks which process objects are playing by rescanning the server's process list when it changes
 * and rereading one process when that process announces a change. The constructor registers the
 * list listener and runs the first scan, which adds listeners for each process it finds; each of
 * those leads to onProcessChanged, which updates the playing set and calls the owner back. Scans
 * and listeners are posted to one queue, so the listener and ownership maps need no lock, while
 * the playing set has a mutex because playing() reads it from other threads. Destruction
 * unregisters the listeners and then drains the queue, since the callbacks capture a raw this.
 */
#include "platform/capture/PlaybackWatcher.h"

#include "platform/apps/DeviceUidString.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace quavermint {
namespace {

constexpr std::string_view kOwnPrefix = "com.quavermint";

// The poster holds its own shared reference to the queue, so the queue stays alive as long as the
// server keeps the listener.
hal::ListenerPoster posterFor(const std::shared_ptr<os::IDispatchQueue>& queue)
{
    return [queue](std::function<void()> work) { queue->async(std::move(work)); };
}

} // namespace

PlaybackWatcher::PlaybackWatcher(hal::ISoundServer& server, std::shared_ptr<os::IDispatchQueue> queue,
                                 std::function<void()> onChange)
    : server_(server), queue_(std::move(queue)), onChange_(std::move(onChange))
{
    const std::array<hal::PropertyAddress, 1> addresses{hal::globalAddress(hal::Selector::processObjectList)};
    // The listener is added before the first scan. A process that appears in between is then
    // either seen by the scan or announced afterwards; the other order would leave a gap.
    if (server_.addQueuePropertyListener(hal::kSystemObject, addresses, posterFor(queue_),
                                         [this](hal::ObjectId, std::span<const hal::PropertyAddress>) {
                                             onProcessListChanged();
                                         },
                                         processListListener_)
        != hal::Status::ok) {
        processListListener_ = hal::kNoListener;
    }
    queue_->sync([this] { onProcessListChanged(); });
}

PlaybackWatcher::~PlaybackWatcher()
{
    // The list listener goes first so that the server stops asking for new scans, which would add
    // listeners again while the others are being removed.
    if (processListListener_ != hal::kNoListener) {
        server_.removePropertyListener(processListListener_);
    }
    queue_->sync([this] {
        for (const auto& [object, ids] : listened_) {
            for (const hal::ListenerId id : ids) {
                server_.removePropertyListener(id);
            }
        }
        listened_.clear();
    });
    // A notification posted before its listener was removed can still sit behind the block above.
    // This empty block runs after it, so no callback is left to touch the members once they are
    // destroyed.
    queue_->sync([] {});
}

std::vector<hal::ObjectId> PlaybackWatcher::playing() const
{
    std::lock_guard lock(mutex_);
    return {playing_.begin(), playing_.end()};
}

void PlaybackWatcher::onProcessListChanged()
{
    hal::ObjectList objects;
    if (server_.getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::processObjectList), objects)
        != hal::Status::ok) {
        // On a failed read the old state stays. Going on with an empty list would make every
        // process look gone and drop its listeners.
        return;
    }
    for (const hal::ObjectId object : objects) {
        // Only new objects get listeners; known ones report their own changes. An object whose
        // listeners all failed is not in listened_, so it is tried again at the next list change.
        if (object == hal::kNoObject || listened_.contains(object)) {
            continue;
        }
        auto listener = [this, object](hal::ObjectId, std::span<const hal::PropertyAddress>) {
            onProcessChanged(object);
        };
        std::vector<hal::ListenerId> ids;
        for (const hal::PropertyAddress& address :
             {hal::globalAddress(hal::Selector::processIsRunning), hal::outputAddress(hal::Selector::processDevices)}) {
            hal::ListenerId id = hal::kNoListener;
            if (server_.addQueuePropertyListener(object, std::span(&address, 1), posterFor(queue_), listener, id)
                == hal::Status::ok) {
                ids.push_back(id);
            }
        }
        if (!ids.empty()) {
            listened_.emplace(object, std::move(ids));
        }
        // A listener reports only later changes, so a process that already plays when it is found
        // has to be read once here.
        onProcessChanged(object);
    }

    bool playingOneWent = false;
    for (auto it = listened_.begin(); it != listened_.end();) {
        if (std::find(objects.begin(), objects.end(), it->first) != objects.end()) {
            ++it;
            continue;
        }
        // The cached answer goes with the object, so an id that is used again for another process
        // is classified afresh.
        ownProcess_.erase(it->first);
        {
            std::lock_guard lock(mutex_);
            // The erase stands left of || so that it runs even when the flag is already true; the
            // other way round, short-circuiting would leave later objects in the set.
            playingOneWent = playing_.erase(it->first) > 0 || playingOneWent;
        }
        // The object is gone and will never announce anything again; its listeners are dropped so
        // that they do not pile up in the server for the life of the watcher.
        for (const hal::ListenerId id : it->second) {
            server_.removePropertyListener(id);
        }
        it = listened_.erase(it);
    }
    {
        // An object whose listeners could not be added is not in listened_: drop it here when it goes.
        std::lock_guard lock(mutex_);
        playingOneWent = std::erase_if(playing_, [&](hal::ObjectId object) {
                             return std::find(objects.begin(), objects.end(), object) == objects.end();
                         }) > 0
            || playingOneWent;
    }
    // Called with mutex_ released, because the callback may ask playing(), which takes the same
    // non-recursive mutex.
    if (playingOneWent && onChange_) {
        onChange_();
    }
}

void PlaybackWatcher::onProcessChanged(hal::ObjectId object)
{
    std::uint32_t running = 0;
    // Asks about output alone, so a process that only records does not count as playing. An
    // unreadable state counts as not playing.
    if (server_.getUInt32(object, hal::globalAddress(hal::Selector::processIsRunningOutput), running)
            != hal::Status::ok
        || running == 0) {
        std::lock_guard lock(mutex_);
        playing_.erase(object);
    } else if (isOwnProcess(object)) {
        std::lock_guard lock(mutex_);
        playing_.erase(object);
    } else {
        std::lock_guard lock(mutex_);
        playing_.insert(object);
    }
    // Called even when the set did not change, because the same listener also reports a move to
    // other output devices.
    if (onChange_) {
        onChange_();
    }
}

bool PlaybackWatcher::isOwnProcess(hal::ObjectId object)
{
    if (auto it = ownProcess_.find(object); it != ownProcess_.end()) {
        return it->second;
    }
    const std::string bundleId = deviceUidString(server_, object, hal::Selector::processBundleId);
    // compare clamps its length to the text, so a bundle id shorter than the prefix, or an empty
    // one from a failed read, simply differs and the process counts as foreign.
    const bool own = bundleId.compare(0, kOwnPrefix.size(), kOwnPrefix) == 0;
    ownProcess_.emplace(object, own);
    return own;
}

} // namespace quavermint
