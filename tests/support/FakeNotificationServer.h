#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace quavermint::test {

// A freedesktop notification server on a given bus (a PrivateSessionBus): owns
// org.freedesktop.Notifications, records every Notify call and answers with ids 1, 2, ... A Notify
// whose replaces-id names a notice still shown takes that notice's place and keeps its id. Serves on
// its own thread until the object goes.
class FakeNotificationServer final {
public:
    struct Notice {
        std::string appName;
        std::uint32_t replacesId = 0;
        std::string icon;
        std::string title;
        std::string body;
        std::vector<std::string> actions; // key, label, key, label, ...
        std::int32_t expireTimeoutMs = 0;
    };

    explicit FakeNotificationServer(const std::string& busAddress); // throws std::runtime_error
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    // The next notice not yet taken; empty when none arrives before the deadline.
    std::optional<Notice> waitForNotice(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    std::size_t count() const;
    // The notices on screen now, by id (replaced ones show their latest text).
    std::map<std::uint32_t, Notice> shown() const;

    // As a user's click would: emits ActionInvoked(id, actionKey) and then NotificationClosed(id,
    // 2), and takes the notice off the screen. Any thread; sent by the server's thread.
    void invokeAction(std::uint32_t id, const std::string& actionKey);

private:
    friend struct NotifyHandler;
    std::uint32_t record(Notice notice); // returns the id answered
    void serve();
    void emitPendingSignals();

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_; // guards notices_, taken_, shown_, nextId_ and clicks_
    std::condition_variable arrived_;
    std::vector<Notice> notices_;
    std::size_t taken_ = 0;
    std::map<std::uint32_t, Notice> shown_;
    std::uint32_t nextId_ = 1;
    std::vector<std::pair<std::uint32_t, std::string>> clicks_; // to emit, in order
    std::thread thread_;
};

} // namespace quavermint::test
