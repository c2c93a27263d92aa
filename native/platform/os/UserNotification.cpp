#include "platform/os/UserNotification.h"

#include "core/log/Log.h"
#include "platform/os/DesktopNotification.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quavermint {

namespace {

// The background queue of user notices: one thread, started on first use, joined when the process
// ends (after at most the send time-out of the notice in flight).
class NoticeQueue final {
public:
    static constexpr std::size_t kMaxPending = 16;

    NoticeQueue() : worker([this] { run(); }) {}

    ~NoticeQueue() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
    }

    NoticeQueue(const NoticeQueue&) = delete;
    NoticeQueue& operator=(const NoticeQueue&) = delete;

    void post(DesktopNotification notice) {
        {
            std::lock_guard lock(mutex);
            if (pending.size() >= kMaxPending) {
                QM_LOG_WARN("Notifications: {} notices waiting; dropping \"{}\"", pending.size(), notice.title);
                return;
            }
            pending.push_back(std::move(notice));
        }
        wake.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !pending.empty(); });
            if (pending.empty()) {
                return; // stopping, and nothing left to send
            }
            DesktopNotification notice = std::move(pending.front());
            pending.pop_front();
            lock.unlock();
            sendDesktopNotification(notice);
            lock.lock();
        }
    }

    std::mutex mutex; // guards pending and stopping
    std::condition_variable wake;
    std::deque<DesktopNotification> pending;
    bool stopping = false;
    std::thread worker; // last: starts after the members it uses exist
};

} // namespace

void postUserNotification(const std::string& title, const std::string& text) {
    static NoticeQueue queue;
    DesktopNotification notice;
    notice.title = title;
    notice.body = text;
    queue.post(std::move(notice));
}

} // namespace quavermint
