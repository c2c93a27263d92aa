#pragma once

// A long-lived link to the desktop's notification server (org.freedesktop.Notifications on the
// session bus), served by a thread of its own. Unlike sendDesktopNotification it hears back: which
// action the user clicked on a notice it posted.
//
// Each notice carries a tag chosen by the caller. A notice posted while an earlier one with the
// same tag is still shown replaces it (the server's replaces-id), so a tag is shown at most once.
//
// Lives as long as its owner wants; the destructor stops and joins the thread.
#include "platform/os/DesktopNotification.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sd_bus;

namespace quavermint {

class NotificationClient final {
public:
    enum class Outcome {
        shown,    // the server took the notice; `id` is its number
        noBus,    // no session bus to connect to
        noServer, // the bus has no notification server
        failed,   // anything else: invalid text, an error from the server, no answer in time
    };
    struct PostResult {
        Outcome outcome = Outcome::failed;
        std::uint32_t id = 0;
        std::string error; // the bus's error name and message, for logs; empty when shown
    };
    using Completion = std::function<void(const PostResult&)>;
    // The user clicked `actionKey` ("default": the notice itself) on the shown notice of `tag`.
    using ActionListener = std::function<void(const std::string& tag, const std::string& actionKey)>;

    // Starts the thread; connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else the user's
    // runtime folder) when the first notice is posted, and again after the bus went away.
    // `onAction` runs on the client's thread.
    explicit NotificationClient(ActionListener onAction,
                                std::chrono::milliseconds callTimeout = std::chrono::seconds(5));
    ~NotificationClient(); // completions not yet called are dropped
    NotificationClient(const NotificationClient&) = delete;
    NotificationClient& operator=(const NotificationClient&) = delete;

    // Any thread; returns at once. The notices go out in order, one at a time, each with the
    // replaces-id of its tag's notice still shown (`notice.replacesId` is ignored). `completion`
    // runs on the client's thread once the server answered (or did not).
    void post(std::string tag, DesktopNotification notice, Completion completion = {});

private:
    struct Pending {
        std::string tag;
        DesktopNotification notice;
        Completion completion;
    };
    struct Shown {
        std::uint32_t id = 0;
        std::string server; // the unique bus name that answered; only it may report clicks
    };

    void run();
    void wake();
    bool ensureConnected();
    void disconnect();
    void sendNext();
    void finish(const PostResult& result);
    void pollOnce();

    friend struct NotificationClientCallbacks; // sd-bus's handlers, in the .cpp

    const ActionListener onAction_;
    const std::uint64_t callTimeoutUsec_;
    int wakeFd_ = -1; // eventfd: a post or the destructor wakes the thread

    std::mutex mutex_; // guards queue_ and stopping_
    std::deque<Pending> queue_;
    bool stopping_ = false;

    // The client's thread only.
    sd_bus* bus_ = nullptr;
    std::unique_ptr<Pending> inFlight_;
    std::map<std::string, Shown> shown_; // by tag

    std::thread thread_; // last: starts once the members above exist
};

} // namespace quavermint
