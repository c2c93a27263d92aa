#pragma once

#include "platform/hal/ISoundServer.h"
#include "platform/os/ProcessTable.h"

#include <cstdint>
#include <vector>

namespace quavermint {

// How many generations of parents a walk follows at most.
inline constexpr int kMaxAncestorWalk = 31;

// The process objects of the sound server whose process is `pid` or descends from it (a browser's
// audio usually plays from helper processes under the application's own process), in the server's
// list order. Parents come from `processes`; a walk stops after kMaxAncestorWalk generations, at a
// pid below 2 or at a process that is its own parent.
// Any thread but an IO callback. Never throws; unreadable objects are left out.
std::vector<hal::ObjectId> expandPidToAudioProcesses(const hal::ISoundServer& server,
                                                      const os::IProcessTable& processes, std::int32_t pid);

// True when `pid` is `ancestor` or descends from it (the walk above).
bool descendsFrom(const os::IProcessTable& processes, std::int32_t pid, std::int32_t ancestor);

} // namespace quavermint
