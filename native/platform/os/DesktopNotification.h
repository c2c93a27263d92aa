#pragma once

// Desktop notifications through the freedesktop Notifications service on the D-Bus session bus
// (org.freedesktop.Notifications). The texts travel as D-Bus strings: no script, no shell, no
// quoting of any kind.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavermint {

struct DesktopNotification {
    std::string appName = "Quavermint";
    std::string title;
    std::string body;
    std::uint32_t replacesId = 0;                              // 0: a new notification
    std::vector<std::pair<std::string, std::string>> actions; // action key, label shown
    std::int32_t expireTimeoutMs = -1;                         // -1: the server decides
};

// Any thread; blocks until the notification server answers, at most `timeout`. Connects to the
// session bus named by DBUS_SESSION_BUS_ADDRESS (or the user's runtime folder), sends Notify and
// returns the server's notification id. Empty, with a warning logged, when there is no bus, no
// server, invalid text (not UTF-8) or no answer in time. Never throws.
std::optional<std::uint32_t> sendDesktopNotification(const DesktopNotification& notification,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(2));

} // namespace quavermint
