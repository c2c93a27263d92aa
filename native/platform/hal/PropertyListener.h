#pragma once

#include "platform/hal/ObjectId.h"
#include "platform/hal/PropertyAddress.h"

#include <cstdint>
#include <functional>
#include <span>

namespace quavermint::hal {

// Called when properties of `object` changed; `changed` holds the changed addresses this listener
// asked for (one or several). Runs on the server's notification thread (function listeners) or on
// the listener's queue (queue listeners); never on an IO thread and never with a lock of the
// server held, so it may call the server. It should be quick: it holds up later notifications.
using PropertyListener = std::function<void(ObjectId object, std::span<const PropertyAddress> changed)>;

// Where a queue listener's calls go: hands `work` to a serial queue, which runs it later, one at a
// time, in order. A DispatchQueue of platform/os gives one:
//     [queue](std::function<void()> work) { queue->async(std::move(work)); }
using ListenerPoster = std::function<void(std::function<void()> work)>;

// Identifies one added listener (all its addresses); 0 is none.
using ListenerId = std::uint64_t;
inline constexpr ListenerId kNoListener = 0;

} // namespace quavermint::hal
