#pragma once

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <deque>
#include <optional>

namespace quavermint::tray {

// Where a window asked the window system to put it, and where it stands. A window manager that
// falls behind carries out a window's requests late, one after the other, and reports each step on
// the way (the bounds of an earlier request, or a place and size half moved): such a report is not
// a place to lay the window out from. Plain, with the time given by the caller, so every order of
// events is tested without a screen.
class RequestedBounds {
public:
    using Clock = std::chrono::steady_clock;

    // A window manager this far behind is taken to have refused the request: reports count again.
    static constexpr std::chrono::seconds kPatience{10};

    // The window asked for `bounds`.
    void requested(juce::Rectangle<int> bounds, Clock::time_point now);

    // The window system reports the window at `bounds`. True when that is where it now stands: the
    // newest request carried out, or a place the user or the application chose (the newest
    // request's size at a place no waiting request asked for), or anything once no request waits.
    // False for a step on the way while a request waits.
    bool reported(juce::Rectangle<int> bounds, Clock::time_point now);

    // Nothing waits any more: the window left the screen, and what the window manager still held
    // for it no longer matters.
    void forgetRequests() { waiting_.clear(); }

    // Where the window stands once the window system has caught up; none before the first request
    // or report.
    std::optional<juce::Rectangle<int>> settled() const { return settled_; }

private:
    struct Request {
        juce::Rectangle<int> bounds;
        Clock::time_point at;
    };

    // A step on the way: another size than the newest request's, or the place of an earlier one.
    bool isStepOnTheWay(juce::Rectangle<int> bounds) const;

    std::deque<Request> waiting_; // the newest last; none older than kPatience
    std::optional<juce::Rectangle<int>> settled_;
};

} // namespace quavermint::tray
