#include "platform/hal/CallGate.h"

#include <array>
#include <cstddef>

namespace quavermint::hal {

namespace {

// The gates the calling thread is inside, innermost last. Callbacks nest rarely (a listener that
// triggers an IO cycle in the sim); deeper nesting than this is not tracked, which only means a
// close() from that depth would wait for itself, so keep callbacks shallow.
constexpr std::size_t kMaxNesting = 32;

struct EnteredGates {
    std::array<const CallGate*, kMaxNesting> gates{};
    std::size_t depth = 0;
    std::size_t untracked = 0;

    void push(const CallGate* gate) noexcept
    {
        if (depth < gates.size()) {
            gates[depth++] = gate;
        } else {
            ++untracked;
        }
    }

    void pop(const CallGate* gate) noexcept
    {
        if (untracked > 0) {
            --untracked;
            return;
        }
        for (std::size_t i = depth; i > 0; --i) {
            if (gates[i - 1] == gate) {
                for (std::size_t j = i - 1; j + 1 < depth; ++j) {
                    gates[j] = gates[j + 1];
                }
                --depth;
                return;
            }
        }
    }

    int count(const CallGate* gate) const noexcept
    {
        int n = 0;
        for (std::size_t i = 0; i < depth; ++i) {
            n += gates[i] == gate ? 1 : 0;
        }
        return n;
    }
};

thread_local EnteredGates enteredGates;

} // namespace

bool CallGate::enter() noexcept
{
    active_.fetch_add(1, std::memory_order_seq_cst);
    if (closed_.load(std::memory_order_seq_cst)) {
        if (active_.fetch_sub(1, std::memory_order_seq_cst) == 1) {
            active_.notify_all();
        }
        return false;
    }
    enteredGates.push(this);
    return true;
}

void CallGate::leave() noexcept
{
    enteredGates.pop(this);
    active_.fetch_sub(1, std::memory_order_seq_cst);
    if (closed_.load(std::memory_order_seq_cst)) {
        active_.notify_all();
    }
}

void CallGate::close() noexcept
{
    closed_.store(true, std::memory_order_seq_cst);
    const int own = enteredGates.count(this);
    for (int active = active_.load(std::memory_order_seq_cst); active > own;
         active = active_.load(std::memory_order_seq_cst)) {
        active_.wait(active, std::memory_order_seq_cst);
    }
}

void CallGate::reopen() noexcept { closed_.store(false, std::memory_order_seq_cst); }

} // namespace quavermint::hal
