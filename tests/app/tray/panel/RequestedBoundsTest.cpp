/*
 * Replays made-up sequences of bounds requests and window-system reports through RequestedBounds,
 * to check which reports count as the window's own place and which are steps on the way to a
 * requested one. Each table row is fed in order, every report's answer is compared at once, and
 * the settled bounds are compared at the end. The time is passed in with each call, so waits of
 * several seconds are simulated without sleeping.
 */
#include "app/tray/panel/RequestedBounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quavermint::tray {
namespace {

using Rect = juce::Rectangle<int>;
using namespace std::chrono_literals;

// Both rectangles share the top, 40, and the right edge: 900 + 300 = 600 + 600 = 1200.
const Rect kClosed{900, 40, 300, 360};
const Rect kPicker{600, 40, 600, 640};
const Rect kHalfMoved{600, 40, 300, 360}; // the closed size still at the picker's place
const Rect kElsewhere{200, 100, 300, 360};

// One event at `at` seconds: the window asks for bounds, or the window system reports them (with
// the answer expected of `reported`).
struct Event {
    bool request;
    Rect bounds;
    int at;
    // Only read for reports; a request has no answer to compare.
    bool standsThere = true;
};

Event ask(Rect bounds, int at = 0) { return {true, bounds, at}; }
// Requests default to second 0 and reports to second 1, so a report falls after the requests
// unless a case gives its own time.
Event report(Rect bounds, bool standsThere, int at = 1) { return {false, bounds, at, standsThere}; }

struct OrderCase {
    const char* why;
    std::vector<Event> events;
    Rect settled;
};

class RequestedBoundsOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(RequestedBoundsOrder, TellsStepsOnTheWayFromWhereTheWindowStands) {
    const auto& c = GetParam();
    SCOPED_TRACE(c.why);
    const RequestedBounds::Clock::time_point start{};
    RequestedBounds bounds;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        const Event& event = c.events[i];
        const auto now = start + std::chrono::seconds(event.at);
        if (event.request) {
            bounds.requested(event.bounds, now);
        } else {
            // EXPECT rather than ASSERT lets the remaining events run, and the index tells which
            // report of the case went wrong.
            EXPECT_EQ(bounds.reported(event.bounds, now), event.standsThere) << "event " << i;
        }
    }
    EXPECT_EQ(bounds.settled(), c.settled);
}

// The case of the unfulfilled request pins the waiting time from both sides: asked at second 0, a
// foreign place is refused at second 9 and accepted at second 10. The step with the picker's size
// at the closed place is {900, 40, 600, 640}, which equals neither request.
INSTANTIATE_TEST_SUITE_P(Cases, RequestedBoundsOrder, testing::Values(
    OrderCase{"each request reported before the next",
              {ask(kPicker), report(kPicker, true), ask(kClosed), report(kClosed, true)}, kClosed},
    OrderCase{"a window manager behind reports the picker after the panel closed",
              {ask(kPicker), ask(kClosed), report(kPicker, false), report(kClosed, true)}, kClosed},
    OrderCase{"a step half moved is no place to stand either",
              {ask(kPicker), ask(kClosed), report(kPicker, false), report(kHalfMoved, false),
               report(kClosed, true)}, kClosed},
    OrderCase{"a late step is no place to stand even before the newest comes",
              {ask(kPicker), ask(kClosed), report(kPicker, false)}, kClosed},
    OrderCase{"once there, the user moves the window",
              {ask(kClosed), report(kClosed, true), report(kElsewhere, true, 2)}, kElsewhere},
    OrderCase{"carried out unseen (JUCE tells nothing when it stood there already), then moved by the user",
              {ask(kPicker), ask(kClosed), report(kElsewhere, true)}, kElsewhere},
    OrderCase{"the picker's size at the closed panel's place is a step too",
              {ask(kPicker), ask(kClosed), report(kPicker.withPosition(kClosed.getPosition()), false)}, kClosed},
    OrderCase{"a window manager that does not carry out the request is believed after a while",
              {ask(kPicker), report(kElsewhere, false, 9), report(kElsewhere, true, 10)}, kElsewhere},
    OrderCase{"the same bounds asked twice, reported once",
              {ask(kClosed), ask(kPicker), ask(kClosed), report(kClosed, true)}, kClosed},
    OrderCase{"a report with nothing asked", {report(kElsewhere, true)}, kElsewhere}),
    [](const testing::TestParamInfo<OrderCase>& info) { return "case" + std::to_string(info.index); });

TEST(RequestedBounds, OnceForgottenTheWaitingRequestNoLongerHoldsAReportBack) {
    const RequestedBounds::Clock::time_point now{};
    RequestedBounds bounds;
    bounds.requested(kClosed, now); // carried out unseen: the window stood there already
    bounds.forgetRequests();        // the window left the screen
    // The clock has not moved since the request, so acceptance can only come from forgetting it,
    // not from the wait running out.
    EXPECT_TRUE(bounds.reported(kElsewhere, now)) << "the application shows it elsewhere";
    EXPECT_EQ(bounds.settled(), kElsewhere);
}

TEST(RequestedBounds, NothingSettledBeforeTheFirstRequestOrReport) {
    EXPECT_FALSE(RequestedBounds().settled().has_value());
}

} // namespace
} // namespace quavermint::tray
