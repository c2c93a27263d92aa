/*
 * Shows desktop notices over the session bus from one thread of its own. post() only queues a
 * notice and wakes that thread; its loop lets sd-bus handle what has arrived, sends the next
 * notice when none is in flight, and then sleeps in poll. The bus connection, the notice in flight
 * and the table of shown notices are used on that thread alone, so the mutex guards just the queue
 * and the stop flag. Completions and the action listener run there too, and a slow one holds up
 * later notices.
 */
#include "platform/os/NotificationClient.h"

#include "core/log/Log.h"
#include "platform/os/NotifyCall.h"
#include "platform/os/SdBusHandles.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace quavermint {

namespace {

constexpr std::size_t kMaxQueued = 16;

std::string errorText(const sd_bus_error* error) {
    if (error == nullptr || error->name == nullptr) {
        return {};
    }
    return std::string(error->name) + ": " + (error->message != nullptr ? error->message : "");
}

// Milliseconds until sd-bus wants to run again (a call time-out), -1 for never.
int pollTimeoutMs(sd_bus* bus) {
    std::uint64_t due = 0;
    if (bus == nullptr || sd_bus_get_timeout(bus, &due) < 0 || due == UINT64_MAX) {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // sd-bus gives the time-out as an absolute CLOCK_MONOTONIC time in microseconds, so the same
    // clock is read here.
    const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                                  static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    if (due <= nowUsec) {
        return 0;
    }
    // Rounded up: 1,500 microseconds left become 2 ms. Rounding down would wake the loop before
    // the time-out is due and make it spin with a wait of zero.
    return static_cast<int>((due - nowUsec + 999u) / 1000u);
}

} // namespace

// sd-bus takes plain function pointers, so these are static and get the client back through
// `self`. They are called from within sd_bus_process(), thus on the client's thread.
struct NotificationClientCallbacks {
    static int onNotifyReply(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int onActionInvoked(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int onNotificationClosed(sd_bus_message* signal, void* self, sd_bus_error* error);
};

NotificationClient::NotificationClient(ActionListener onAction, std::chrono::milliseconds callTimeout)
    : onAction_(std::move(onAction)),
      callTimeoutUsec_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(callTimeout).count())),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) {
        throw std::runtime_error(std::string("NotificationClient: eventfd failed: ") + std::strerror(errno));
    }
    // Started last, once the descriptor it polls is known to be valid.
    thread_ = std::thread([this] { run(); });
}

NotificationClient::~NotificationClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The flag is set before the wake, so the thread sees it on its next round; without the wake
    // it could stay in poll with no time-out. The descriptor is closed only after the join because
    // the thread still uses it.
    wake();
    thread_.join();
    close(wakeFd_);
}

void NotificationClient::post(std::string tag, DesktopNotification notice, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // The notice in flight has already left the queue and does not count towards the limit.
        if (queue_.size() >= kMaxQueued) {
            QM_LOG_WARN("Notifications: {} notices waiting; dropping \"{}\"", queue_.size(), notice.title);
            return;
        }
        queue_.push_back({std::move(tag), std::move(notice), std::move(completion)});
    }
    wake();
}

void NotificationClient::wake() {
    const std::uint64_t one = 1;
    // An eventfd adds up its writes, so several wakes fold into one read. A write fails for a full
    // counter only while the descriptor is readable anyway, so the result does not matter.
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void NotificationClient::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        if (bus_ != nullptr) {
            int r = 0;
            // Each call handles at most one step, so it is repeated until nothing is left.
            // Messages sd-bus has already read no longer make the descriptor readable, and poll
            // could sleep past them.
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            if (r < 0) {
                QM_LOG_INFO("Notifications: lost the session bus ({}); reconnecting with the next notice",
                            std::strerror(-r));
                disconnect();
            }
        }
        // One call at a time: the reply is matched to its notice only by being the one in flight,
        // and a later notice with the same tag needs the id from that reply.
        if (!inFlight_) {
            sendNext();
        }
        pollOnce();
    }
    disconnect();
}

void NotificationClient::pollOnce() {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (bus_ != nullptr) {
        // Asked for anew each round, as sd-bus also wants to know about writability while it has
        // output waiting.
        fds[1] = {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0};
        count = 2;
    }
    // More work already queued: only look, do not wait.
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        // This happens when sendNext() has finished a notice at once, for example without a bus.
        // The wake for the next one may already be drained, so waiting could leave it lying.
        queued = !inFlight_ && !queue_.empty();
    }
    poll(fds, count, queued ? 0 : pollTimeoutMs(bus_));
    if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t got = read(wakeFd_, &drained, sizeof drained);
    }
}

bool NotificationClient::ensureConnected() {
    if (bus_ != nullptr) {
        return true;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        return false;
    }
    sd_bus_set_method_call_timeout(bus, callTimeoutUsec_);
    // Signals from any sender arrive here; the handlers accept only the server that showed the notice.
    if ((r = sd_bus_match_signal(bus, nullptr, nullptr, kNotificationsPath, kNotificationsInterface,
                                 "ActionInvoked", &NotificationClientCallbacks::onActionInvoked, this)) < 0 ||
        (r = sd_bus_match_signal(bus, nullptr, nullptr, kNotificationsPath, kNotificationsInterface,
                                 "NotificationClosed", &NotificationClientCallbacks::onNotificationClosed, this)) < 0) {
        // `bus_` is set only once both matches are in place, so a half-prepared connection is
        // never used and the next notice tries afresh.
        sd_bus_flush_close_unref(bus);
        return false;
    }
    bus_ = bus;
    return true;
}

void NotificationClient::disconnect() {
    if (bus_ == nullptr) {
        return;
    }
    sd_bus_close_unref(bus_);
    bus_ = nullptr;
    shown_.clear(); // ids belong to the server of that bus
    // No reply can come any more. Left in flight, this notice would keep run() from ever sending
    // another.
    if (inFlight_) {
        finish({NotificationClient::Outcome::failed, 0, "the session bus went away"});
    }
}

void NotificationClient::sendNext() {
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return;
        }
        inFlight_ = std::make_unique<Pending>(std::move(queue_.front()));
        queue_.pop_front();
    }
    if (!ensureConnected()) {
        finish({NotificationClient::Outcome::noBus, 0, "no session bus"});
        return;
    }
    DesktopNotification notice = inFlight_->notice;
    const auto shown = shown_.find(inFlight_->tag);
    // A notice whose tag is still on show replaces it: if the tag was shown with id 7, the server
    // gets 7 and updates that one. Zero asks for a new notice.
    notice.replacesId = shown != shown_.end() ? shown->second.id : 0;

    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &raw, kNotificationsService, kNotificationsPath,
                                           kNotificationsInterface, "Notify");
    sdbus::Message call(raw);
    if (r >= 0) {
        r = appendNotifyArguments(call.get(), notice);
    }
    if (r >= 0) {
        // This only queues the call; the outcome comes later through onNotifyReply(), where a
        // time-out arrives as an error reply as well.
        r = sd_bus_call_async(bus_, nullptr, call.get(), &NotificationClientCallbacks::onNotifyReply, this, callTimeoutUsec_);
    }
    if (r < 0) {
        finish({NotificationClient::Outcome::failed, 0, std::string("building Notify: ") + std::strerror(-r)});
    }
}

void NotificationClient::finish(const PostResult& result) {
    // Moved out first, so that the client counts as free before the completion runs. The mutex is
    // not held here, so the completion may call post().
    std::unique_ptr<Pending> done = std::move(inFlight_);
    if (done && done->completion) {
        done->completion(result);
    }
}

int NotificationClientCallbacks::onNotifyReply(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto& client = *static_cast<NotificationClient*>(self);
    if (!client.inFlight_) {
        return 0;
    }
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        // Both names mean that nobody provides the notification service, which is told apart from
        // a server that refused the call.
        const bool noServer = sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
                              sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.NameHasNoOwner");
        client.finish({noServer ? NotificationClient::Outcome::noServer : NotificationClient::Outcome::failed, 0, errorText(error)});
        return 0;
    }
    std::uint32_t id = 0;
    const char* sender = sd_bus_message_get_sender(reply);
    if (const int r = sd_bus_message_read(reply, "u", &id); r < 0 || sender == nullptr) {
        client.finish({NotificationClient::Outcome::failed, 0, "unreadable answer to Notify"});
        return 0;
    }
    // The sender is the server's unique bus name, kept to check later signals against. A repeated
    // tag overwrites its older id.
    client.shown_[client.inFlight_->tag] = {id, sender};
    client.finish({NotificationClient::Outcome::shown, id, {}});
    return 0;
}

int NotificationClientCallbacks::onActionInvoked(sd_bus_message* signal, void* self, sd_bus_error*) {
    auto& client = *static_cast<NotificationClient*>(self);
    std::uint32_t id = 0;
    const char* key = nullptr;
    const char* sender = sd_bus_message_get_sender(signal);
    if (sd_bus_message_read(signal, "us", &id, &key) < 0 || sender == nullptr || id == 0) {
        return 0;
    }
    for (const auto& [tag, shown] : client.shown_) {
        // Ids are unique only within one server, so the sender has to match too: id 5 from a
        // restarted server is not the id 5 its predecessor gave out.
        if (shown.id == id && shown.server == sender) {
            if (client.onAction_) {
                client.onAction_(tag, key);
            }
            return 0;
        }
    }
    return 0; // another program's notice, or not from its server
}

int NotificationClientCallbacks::onNotificationClosed(sd_bus_message* signal, void* self, sd_bus_error*) {
    auto& client = *static_cast<NotificationClient*>(self);
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    const char* sender = sd_bus_message_get_sender(signal);
    if (sd_bus_message_read(signal, "uu", &id, &reason) < 0 || sender == nullptr) {
        return 0;
    }
    // Once the entry is gone, the next notice with this tag is shown as a new one. If the tag has
    // since received another id, the late signal matches nothing and the entry stays.
    std::erase_if(client.shown_, [&](const auto& entry) {
        return entry.second.id == id && entry.second.server == sender;
    });
    return 0;
}

} // namespace quavermint
