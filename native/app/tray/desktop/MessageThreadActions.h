#pragma once

// The source-unavailable notice's clicks on the message thread: the notifier calls its handler on
// its own thread, and the application acts on the message thread.
#include "app/tray/desktop/TrayNotifier.h"

#include <functional>

namespace quavermint::traynotifier {

// A handler for setActionHandler that posts each action to JUCE's message thread and calls
// `onMessageThread` there.
std::function<void(Action)> postingToMessageThread(std::function<void(Action)> onMessageThread);

} // namespace quavermint::traynotifier
