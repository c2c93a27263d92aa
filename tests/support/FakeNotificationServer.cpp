/*
 * Plays the desktop notification service on a message bus for tests. One thread owns the bus
 * connection after construction: it dispatches Notify calls, which are parsed and recorded, and
 * emits the signals for simulated clicks. Test threads never touch the bus; they share only the
 * mutex-guarded lists, reading notices from them and queuing clicks there.
 */
#include "support/FakeNotificationServer.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quavermint::test {

namespace {

// Notify(app_name s, replaces_id u, app_icon s, summary s, body s, actions as, hints a{sv}, expire_timeout i)
int readNotice(sd_bus_message* message, FakeNotificationServer::Notice& notice) {
    const char* app = nullptr;
    const char* icon = nullptr;
    const char* title = nullptr;
    const char* body = nullptr;
    // Arguments must be read in signature order. The strings point into the message and last only
    // as long as it does, hence the copies below.
    int r = sd_bus_message_read(message, "susss", &app, &notice.replacesId, &icon, &title, &body);
    if (r < 0) {
        return r;
    }
    notice.appName = app;
    notice.icon = icon;
    notice.title = title;
    notice.body = body;
    char** actions = nullptr;
    if ((r = sd_bus_message_read_strv(message, &actions)) < 0) {
        return r;
    }
    // The array and each string in it were allocated for the caller, so both are freed here.
    for (char** a = actions; a != nullptr && *a != nullptr; ++a) {
        notice.actions.emplace_back(*a);
        std::free(*a);
    }
    std::free(actions);
    // The hints are not recorded, but must be stepped over to reach the timeout behind them.
    if ((r = sd_bus_message_skip(message, "a{sv}")) < 0) {
        return r;
    }
    return sd_bus_message_read(message, "i", &notice.expireTimeoutMs);
}

void check(int r, const char* what) {
    if (r < 0) {
        // sd-bus reports failure as a negative errno value, so the sign is flipped for strerror.
        throw std::runtime_error(std::string("FakeNotificationServer: ") + what + ": " + std::strerror(-r));
    }
}

} // namespace

// Bridges the C callback to the server object, which arrives as the user pointer given with the
// vtable. A negative return makes sd-bus answer the caller with an error.
struct NotifyHandler {
    static int call(sd_bus_message* message, void* self, sd_bus_error*) {
        FakeNotificationServer::Notice notice;
        if (const int r = readNotice(message, notice); r < 0) {
            return r;
        }
        const std::uint32_t id = static_cast<FakeNotificationServer*>(self)->record(std::move(notice));
        return sd_bus_reply_method_return(message, "u", id);
    }
};

FakeNotificationServer::FakeNotificationServer(const std::string& busAddress) {
    check(sd_bus_new(&bus_), "sd_bus_new");
    check(sd_bus_set_address(bus_, busAddress.c_str()), "sd_bus_set_address");
    check(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
    check(sd_bus_start(bus_), "sd_bus_start");
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &NotifyHandler::call, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("ActionInvoked", "us", 0),
        SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
        SD_BUS_VTABLE_END,
    };
    check(sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   vtable, this),
          "sd_bus_add_object_vtable");
    // Requested after the object is in place, so whoever sees the name can already call Notify.
    // With no flags set, a name that already has an owner makes this throw.
    check(sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0), "sd_bus_request_name");
    thread_ = std::thread([this] { serve(); });
}

FakeNotificationServer::~FakeNotificationServer() {
    stopping_ = true;
    // The thread notices the flag after its current wait, at most about 50 ms. The bus may be
    // released only after the join, because the thread uses it until then.
    thread_.join();
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

std::optional<FakeNotificationServer::Notice> FakeNotificationServer::waitForNotice(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, deadline, [this] { return notices_.size() > taken_; })) {
        return std::nullopt;
    }
    // Taken notices stay in the list and only the index advances: after three calls and one wait,
    // count() is still 3 and two are left to take.
    return notices_[taken_++];
}

std::size_t FakeNotificationServer::count() const {
    std::lock_guard lock(mutex_);
    return notices_.size();
}

std::map<std::uint32_t, FakeNotificationServer::Notice> FakeNotificationServer::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void FakeNotificationServer::invokeAction(std::uint32_t id, const std::string& actionKey) {
    std::lock_guard lock(mutex_);
    clicks_.emplace_back(id, actionKey);
}

std::uint32_t FakeNotificationServer::record(Notice notice) {
    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // With 1 and 2 shown, replacing 1 returns 1, while replacing 7 returns the new id 3. A
        // replaces-id of 0 is always new, since ids start at 1.
        id = shown_.count(notice.replacesId) != 0 ? notice.replacesId : nextId_++;
        shown_[id] = notice;
        notices_.push_back(std::move(notice));
    }
    arrived_.notify_all();
    return id;
}

void FakeNotificationServer::emitPendingSignals() {
    std::vector<std::pair<std::uint32_t, std::string>> clicks;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so the signals go out without the lock. The notices leave shown_ first, so a
        // client reacting to a signal no longer finds its notice there.
        clicks.swap(clicks_);
        for (const auto& click : clicks) {
            shown_.erase(click.first);
        }
    }
    for (const auto& [id, key] : clicks) {
        sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                           "us", id, key.c_str());
        sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                           "NotificationClosed", "uu", id, 2u);
    }
}

void FakeNotificationServer::serve() {
    while (!stopping_) {
        emitPendingSignals();
        // Handles at most one step per call, running NotifyHandler::call on this thread. Positive
        // means progress, zero means nothing to do, and a negative result ends the serving.
        const int r = sd_bus_process(bus_, nullptr);
        if (r > 0) {
            continue; // more may be queued
        }
        if (r < 0) {
            return;
        }
        // Wakes at least every 50 ms to see whether the test is done with us.
        sd_bus_wait(bus_, 50'000);
    }
}

} // namespace quavermint::test
