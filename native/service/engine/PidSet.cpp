/*
 * Compares two pid lists as sets by sorting and deduplicating private copies: {7, 3, 7} equals {3,
 * 7}.
 */
#include "service/engine/PidSet.h"

#include <algorithm>

namespace quavermint {

namespace {

void normalise(std::vector<std::uint32_t>& pids)
{
    std::sort(pids.begin(), pids.end());
    // std::unique drops only adjacent repeats, hence the sort first.
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
}

} // namespace

bool samePidSet(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b)
{
    normalise(a);
    normalise(b);
    return a == b;
}

} // namespace quavermint
