/*
 * Keeps an ordered list of failure rules and answers, for one call at a time, whether it should
 * fail now. The first matching rule wins, so an earlier rule hides later ones until it is spent.
 */
#include "platform/hal/sim/SimFailures.h"

namespace quavermint::hal::sim {

void FailurePlan::add(SimCall call, Status status, FailureMatch match, int times)
{
    std::lock_guard lock(mutex_);
    rules_.push_back(Rule{call, status, match, times});
}

void FailurePlan::clear()
{
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::optional<Status> FailurePlan::take(SimCall call, ObjectId object, const PropertyAddress* address)
{
    std::lock_guard lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        const FailureMatch& match = it->match;
        if (it->call != call || (match.object != kNoObject && match.object != object)) {
            continue;
        }
        // A rule with a selector cannot match a call that passes no address.
        if (match.selector && (address == nullptr || address->selector != *match.selector)) {
            continue;
        }
        if (match.scope && (address == nullptr || address->scope != *match.scope)) {
            continue;
        }
        // Copied out first, because erase() destroys the rule that `it` and `match` refer to.
        const Status status = it->status;
        // A rule added with 2 drops to 1, then to 0, and is erased on its second use; a negative
        // count is not decremented and stays.
        if (it->remaining > 0 && --it->remaining == 0) {
            rules_.erase(it);
        }
        return status;
    }
    return std::nullopt;
}

} // namespace quavermint::hal::sim
