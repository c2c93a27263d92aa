#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace quavermint::test {

// A freedesktop notification server on a given bus (a PrivateSessionBus): owns
// org.freedesktop.Notifications, records every Notify call and answers with ids 1, 2, ... Serves on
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

private:
    friend struct NotifyHandler;
    std::uint32_t record(Notice notice); // returns the id answered
    void serve();

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_; // guards notices_ and taken_
    std::condition_variable arrived_;
    std::vector<Notice> notices_;
    std::size_t taken_ = 0;
    std::thread thread_;
};

} // namespace quavermint::test
