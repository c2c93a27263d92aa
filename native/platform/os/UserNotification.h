#pragma once

// The service's notice to the user when no client is there to tell them (a capture that ended by
// itself, the last consumer gone). A desktop notification on the session bus.
#include <string>

namespace quavermint {

// Any thread; returns at once. The notice (title and text, UTF-8, shown verbatim) is sent on a
// background thread that one process shares; while the bus is slow or absent the notices queue up
// (at most 16; more are dropped with a warning). No bus, or no notification server: logged, and
// nothing else happens.
void postUserNotification(const std::string& title, const std::string& text);

} // namespace quavermint
