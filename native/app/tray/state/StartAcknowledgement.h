#pragma once

// The StartCapture acknowledgement pair of AppState, shared without its lock: the service link
// stores the reply's rate, then counts the reply; a waiter takes the count as its baseline before
// it asks, waits until the count moves, then reads the rate. The count's release/acquire pair
// makes the rate stored with an acknowledgement (or a later one) visible once the count is seen.

#include "app/tray/state/AppState.h"

#include <cstdint>
#include <optional>

namespace quavermint {

// Service link thread: one StartCapture reply, `rate` 0 when it was refused or not sent.
inline void publishStartAcknowledgement(AppState& state, std::uint32_t rate)
{
    state.startAckRate.store(rate, std::memory_order_relaxed); // ordered by the release below
    state.startAckCount.fetch_add(1, std::memory_order_release);
}

// Any thread: the baseline to wait from.
inline std::uint32_t startAcknowledgementCount(const AppState& state)
{
    return state.startAckCount.load(std::memory_order_acquire);
}

// Any thread: the acknowledged rate once a reply arrived after `baseline`; nullopt before.
inline std::optional<std::uint32_t> startAcknowledgedRate(const AppState& state, std::uint32_t baseline)
{
    if (state.startAckCount.load(std::memory_order_acquire) == baseline) {
        return std::nullopt;
    }
    return state.startAckRate.load(std::memory_order_relaxed); // after the acquire above
}

} // namespace quavermint
