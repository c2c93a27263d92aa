/*
 * Sorts reported bounds into passing stages of a pending request and bounds to accept as settled.
 * Requests queue with their times; a report first drops those at least kPatience old, then is
 * either ignored (false) or empties the queue and becomes the settled bounds.
 */
#include "app/tray/panel/RequestedBounds.h"

#include <algorithm>

namespace quavermint::tray {

void RequestedBounds::requested(juce::Rectangle<int> bounds, Clock::time_point now) {
    waiting_.push_back({bounds, now});
    settled_ = bounds;
}

bool RequestedBounds::reported(juce::Rectangle<int> bounds, Clock::time_point now) {
    while (!waiting_.empty() && now - waiting_.front().at >= kPatience) {
        waiting_.pop_front();
    }
    if (!waiting_.empty() && bounds != waiting_.back().bounds && isStepOnTheWay(bounds)) {
        return false;
    }
    waiting_.clear();
    settled_ = bounds;
    return true;
}

// Needs a non-empty queue. A size other than the newest request's is a step; so is the right size
// at any waiting request's position.
bool RequestedBounds::isStepOnTheWay(juce::Rectangle<int> bounds) const {
    if (bounds.getWidth() != waiting_.back().bounds.getWidth() ||
        bounds.getHeight() != waiting_.back().bounds.getHeight()) {
        return true;
    }
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const Request& request) {
        return request.bounds.getPosition() == bounds.getPosition();
    });
}

} // namespace quavermint::tray
