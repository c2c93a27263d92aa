#pragma once

// Finds, for one process, the chain of processes it descends from and the digital audio
// workstation it belongs to. The audio application list folds a helper process that plays audio
// into the application above it; the capture plug-in leaves `excluded` out of its captures so the
// host's own output is not recorded back into it.

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint::os {
class IProcessTable;
}

namespace quavermint::util {

struct ParentChain {
    // The process itself, its parent, its parent's parent ... (at most kMaxParentChainWalk, init
    // never included), then the running DAWs the host search appended (never one already there).
    std::vector<std::int32_t> chain;
    // What a capture on behalf of the process leaves out: `chain` up to and including the DAW, or
    // the process alone when no DAW was found.
    std::vector<std::int32_t> excluded;
    // Display name of the DAW that decided `excluded`; empty when none.
    std::string dawName;
};

inline constexpr int kMaxParentChainWalk = 16;

// `hostHint` is free text naming the host (a plug-in passes its host's description, such as
// "REAPER 7.11"); empty when unknown. Pid 0 gives an empty result.
// Any thread; reads the process table, never throws: a process that vanishes ends the walk.
ParentChain resolveParentChain(std::uint32_t pid, const std::string& hostHint, const os::IProcessTable& processes);
// The same on this machine's process table.
ParentChain resolveParentChain(std::uint32_t pid, const std::string& hostHint);

} // namespace quavermint::util
