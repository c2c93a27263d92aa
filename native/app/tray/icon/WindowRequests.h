#pragma once

// JUCE leaves its window requests (map, unmap, move, raise) in its X connection's output buffer and
// writes them out only when it next reads an event from the server. A window change made in answer
// to anything but an X event (a click that comes over D-Bus) would wait there for the next
// unrelated event, seconds later on a quiet desktop. This writes them out now. Message thread.

namespace quavermint {

void sendWindowRequestsNow();

} // namespace quavermint
