// A click on the source-unavailable notice reaches the application on JUCE's message thread, over a
// private session bus with the notification server fixture.
#include "app/tray/desktop/MessageThreadActions.h"

#include "support/FakeNotificationServer.h"
#include "support/MessageLoop.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace quavermint::traynotifier {
namespace {

TEST(NotificationActionOnTheMessageThread, ArrivesThereAsItsAction) {
    test::ScopedEnv noDisplay("DISPLAY", nullptr);
    test::PrivateSessionBus bus;
    test::ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    test::FakeNotificationServer server(bus.address());
    juce::ScopedJuceInitialiser_GUI juce;
    auto* messages = juce::MessageManager::getInstance();

    std::optional<Action> received;
    bool onMessageThread = false;
    SourceUnavailableNotifier notifier;
    notifier.setActionHandler(postingToMessageThread([&](Action action) {
        received = action;
        onMessageThread = messages->isThisTheMessageThread();
    }));
    notifier.post("Quavermint", "Podcast is not running", true);
    const auto notice = server.waitForNotice();
    ASSERT_TRUE(notice);
    // The server answers Notify before it handles the click, so the notifier knows the id by then.
    server.invokeAction(1, "QM_USE_SYSTEM_AUDIO");
    ASSERT_TRUE(test::runMessagesUntil([&] { return received.has_value(); }));
    EXPECT_EQ(received, Action::UseSystemAudio);
    EXPECT_TRUE(onMessageThread);
}

} // namespace
} // namespace quavermint::traynotifier
