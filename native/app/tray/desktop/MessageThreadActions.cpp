/*
 * Wraps an action handler so that calling the wrapper only queues the action; the handler itself
 * runs later on JUCE's message thread.
 */
#include "app/tray/desktop/MessageThreadActions.h"

#include <juce_events/juce_events.h>

namespace quavermint::traynotifier {

std::function<void(Action)> postingToMessageThread(std::function<void(Action)> onMessageThread) {
    return [onMessageThread = std::move(onMessageThread)](Action action) {
        // Handler and action are captured by copy, so the queued call does not depend on the
        // wrapper still existing.
        juce::MessageManager::callAsync([onMessageThread, action] { onMessageThread(action); });
    };
}

} // namespace quavermint::traynotifier
