#pragma once

// A second launch of the application tells the first one over a per-user socket, so that the
// first opens its panel. The socket is ".tray.sock" in the application-support folder (mode 0600,
// in the user's own folder); both ends accept only a peer of their own user id.
//
// The first instance keeps an InstanceHandOverListener for its whole life; its thread calls
// `onAnotherInstance` for each accepted hand-over (the owner posts to its message thread). A
// second instance calls announceToRunningInstance once and quits.

#include <filesystem>
#include <functional>
#include <thread>

namespace quavermint {

// appSupportDir() / ".tray.sock".
std::filesystem::path instanceSocketPath();

class InstanceHandOverListener final {
public:
    // Replaces a stale socket at `path` and listens; `onAnotherInstance` runs on the listener's
    // own thread. When the socket cannot be made, isListening() is false and nothing runs.
    InstanceHandOverListener(std::filesystem::path path, std::function<void()> onAnotherInstance);
    // Stops the thread and removes the socket.
    ~InstanceHandOverListener();
    InstanceHandOverListener(const InstanceHandOverListener&) = delete;
    InstanceHandOverListener& operator=(const InstanceHandOverListener&) = delete;

    bool isListening() const { return listenFd_ >= 0; }

private:
    void run();
    void serve(int connection);

    const std::filesystem::path path_;
    const std::function<void()> onAnotherInstance_;
    int listenFd_ = -1;
    int wakeFd_ = -1; // an eventfd the destructor writes to end the thread
    std::thread thread_;
};

// Tells the instance listening at `path` that another one started. True when it took the message.
bool announceToRunningInstance(const std::filesystem::path& path);

} // namespace quavermint
