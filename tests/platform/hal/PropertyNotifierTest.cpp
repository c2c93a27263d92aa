/*
 * Checks which listeners a property change reaches and on which thread queued work runs.
 * Notifications and posted work run on the notifier's own thread, and drain() blocks until they
 * are done, which is why the tests can read plain variables after it without a lock.
 */
#include "platform/hal/PropertyNotifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint::hal {
namespace {

constexpr ObjectId kDevice = 7;

TEST(PropertyNotifier, AnnouncementsBeforeTheFirstListenerReachNobody)
{
    PropertyNotifier notifier;
    // Had this been kept for later listeners, `heard` would start with nominalSampleRate, as the
    // listener below covers both selectors.
    notifier.notify(kDevice, {globalAddress(Selector::nominalSampleRate)});
    std::vector<Selector> heard; // written on the notification thread, read after drain()
    const PropertyAddress addresses[] = {globalAddress(Selector::nominalSampleRate),
                                         globalAddress(Selector::isAlive)};
    ListenerId id = kNoListener;
    notifier.add(kDevice, addresses,
                 [&heard](ObjectId, std::span<const PropertyAddress> changed) {
                     for (const PropertyAddress& address : changed) {
                         heard.push_back(address.selector);
                     }
                 },
                 {}, id);
    notifier.notify(kDevice, {globalAddress(Selector::isAlive)});
    notifier.drain();
    EXPECT_EQ(heard, std::vector<Selector>{Selector::isAlive});
    EXPECT_TRUE(notifier.remove(id));
}

TEST(PropertyNotifier, PostedWorkRunsOnTheNotificationThreadAndDrainWaitsForIt)
{
    PropertyNotifier notifier;
    notifier.drain(); // nothing queued yet: returns at once
    bool ranThere = false;
    notifier.post([&] { ranThere = notifier.onNotificationThread(); });
    notifier.drain();
    EXPECT_TRUE(ranThere);
    // Asked from the test's own thread the answer is false, so the true above is not just a
    // constant.
    EXPECT_FALSE(notifier.onNotificationThread());
}

} // namespace
} // namespace quavermint::hal
