#pragma once

// The arguments of the freedesktop Notify call, shared by the one-shot sender and the long-lived
// notification client.
#include "platform/os/DesktopNotification.h"

struct sd_bus_message;

namespace quavermint {

// Appends Notify(app_name s, replaces_id u, app_icon s, summary s, body s, actions as, hints a{sv},
// expire_timeout i) to `message`. Returns sd-bus's result: negative errno on failure (invalid
// UTF-8 included).
int appendNotifyArguments(sd_bus_message* message, const DesktopNotification& notification);

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

} // namespace quavermint
