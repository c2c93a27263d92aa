#pragma once

#include <cstdint>
#include <vector>

namespace quavermint {

// Whether two pid lists name the same processes, ignoring order and repeats: two plug-in instances
// that chose the same applications in another order share one capture.
bool samePidSet(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b);

} // namespace quavermint
