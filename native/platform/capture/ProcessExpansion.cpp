/*
 * Maps a pid to the sound server objects of its whole process tree by testing each object's pid
 * with an upward walk through its parents. Nothing is cached, so the result is a snapshot that
 * misses helpers started later.
 */
#include "platform/capture/ProcessExpansion.h"

namespace quavermint {

bool descendsFrom(const os::IProcessTable& processes, std::int32_t pid, std::int32_t ancestor)
{
    if (pid == ancestor) {
        return true;
    }
    std::int32_t current = pid;
    // With 900 under 800 under 700 and ancestor 700, the first pass reads 900 and moves to 800,
    // and the second finds parent 700 and returns true. The bound also ends a walk whose parent
    // links form a loop.
    for (int generation = 0; generation < kMaxAncestorWalk; ++generation) {
        const std::optional<os::ProcessShortInfo> info = processes.shortInfo(current);
        if (!info) {
            return false;
        }
        const std::int32_t parent = info->parentPid;
        // This test comes before the ancestor comparison, so an ancestor of 1 matches only pid 1
        // itself and not every process on the system.
        if (parent < 2 || parent == current) {
            return false;
        }
        if (parent == ancestor) {
            return true;
        }
        current = parent;
    }
    return false;
}

std::vector<hal::ObjectId> expandPidToAudioProcesses(const hal::ISoundServer& server,
                                                      const os::IProcessTable& processes, std::int32_t pid)
{
    std::vector<hal::ObjectId> found;
    hal::ObjectList objects;
    if (pid < 1
        || server.getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::processObjectList), objects)
            != hal::Status::ok) {
        return found;
    }
    for (const hal::ObjectId object : objects) {
        std::int32_t objectPid = 0;
        if (object == hal::kNoObject
            || server.getInt32(object, hal::globalAddress(hal::Selector::processPid), objectPid) != hal::Status::ok
            || objectPid < 1) {
            continue;
        }
        // The process itself passes too, because descendsFrom accepts equal pids.
        if (descendsFrom(processes, objectPid, pid)) {
            found.push_back(object);
        }
    }
    return found;
}

} // namespace quavermint
