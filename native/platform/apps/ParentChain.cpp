/*
 * Builds the process chain in two passes that share one result and one index, dawPosition. The
 * first walks up through the parents; the second appends running DAWs that the walk did not meet,
 * narrowed by the host hint where it matches. Each DAW found by either pass moves dawPosition, and
 * the last move decides both the display name and where the excluded list ends. The passes must
 * run in this order, because the second skips pids that are already in the chain.
 */
#include "platform/apps/ParentChain.h"

#include "core/util/DawHostNames.h"
#include "core/util/TextFields.h"
#include "platform/os/ProcProcessTable.h"
#include "platform/os/ProcessTable.h"

#include <algorithm>
#include <optional>

namespace quavermint::util {
namespace {

struct RunningDaw {
    std::int32_t pid;
    std::string name;
};

bool contains(const std::vector<std::int32_t>& pids, std::int32_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The hint up to its first decimal digit, trailing white space removed: "REAPER 7.11" -> "REAPER".
std::string hintBase(const std::string& hint) {
    // Without a digit find_first_of gives npos and the whole hint is kept; a hint that starts with
    // a digit gives an empty base, which turns hint matching off.
    std::string base = hint.substr(0, hint.find_first_of("0123456789"));
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t' || base.back() == '\n' ||
                             base.back() == '\r' || base.back() == '\v' || base.back() == '\f')) {
        base.pop_back();
    }
    return base;
}

bool containsIgnoringAsciiCase(const std::string& text, const std::string& part) {
    return asciiLower(text).find(asciiLower(part)) != std::string::npos;
}

// Up from the process, stopping below init. Records the highest DAW met on the way.
void walkUp(std::int32_t pid, const os::IProcessTable& processes, ParentChain& result, int& dawPosition) {
    std::int32_t current = pid;
    for (int step = 0; step < kMaxParentChainWalk; ++step) {
        const std::optional<os::ProcessShortInfo> info = processes.shortInfo(current);
        // A process that is gone ends the walk, but what was collected so far stays in the chain.
        if (!info) {
            return;
        }
        const std::optional<std::string> path = processes.executablePath(current);
        // The command name stands in when the path cannot be read, so such a process can still be
        // recognised as a DAW.
        const std::string name = path ? os::lastPathComponent(*path) : info->commandName;
        result.chain.push_back(current);
        // Overwritten at each match, so with a DAW at positions 1 and 3 the walk ends with
        // position 3.
        if (isKnownDawHost(name)) {
            result.dawName = friendlyDawName(name);
            dawPosition = static_cast<int>(result.chain.size()) - 1;
        }
        const std::int32_t parent = info->parentPid;
        // Stops at init and at a process that is its own parent; a longer loop of parents is
        // bounded only by the step limit.
        if (parent == 0 || parent == current || parent < 2) {
            return;
        }
        current = parent;
    }
}

// Every running process whose executable is a known host, in table order.
std::vector<RunningDaw> runningDaws(const os::IProcessTable& processes) {
    std::vector<RunningDaw> daws;
    for (const std::int32_t pid : processes.pids()) {
        if (pid <= 0) {
            continue;
        }
        const std::optional<std::string> path = processes.executablePath(pid);
        if (!path) {
            continue;
        }
        std::string name = os::lastPathComponent(*path);
        if (isKnownDawHost(name)) {
            daws.push_back(RunningDaw{pid, std::move(name)});
        }
    }
    return daws;
}

void appendRunningDaws(const std::string& hostHint, const os::IProcessTable& processes, ParentChain& result,
                       int& dawPosition) {
    const std::vector<RunningDaw> daws = runningDaws(processes);
    const std::string base = hintBase(hostHint);
    std::vector<RunningDaw> hintMatches;
    if (!base.empty()) {
        for (const RunningDaw& daw : daws) {
            // The executable's name must contain the base, not the other way round: base "REAPER"
            // matches an executable named "reaper".
            if (base.size() <= daw.name.size() && containsIgnoringAsciiCase(daw.name, base)) {
                hintMatches.push_back(daw);
            }
        }
    }
    // When the hint matches nothing, every running DAW is a candidate, not none.
    for (const RunningDaw& daw : hintMatches.empty() ? daws : hintMatches) {
        if (contains(result.chain, daw.pid)) {
            continue;
        }
        // For chain {500, 400} without a DAW, appending a DAW with pid 900 sets dawPosition to 2,
        // so 500, 400 and 900 are all excluded. A DAW already in the chain leaves name and
        // position as they were.
        result.chain.push_back(daw.pid);
        result.dawName = friendlyDawName(daw.name);
        dawPosition = static_cast<int>(result.chain.size()) - 1;
    }
}

} // namespace

ParentChain resolveParentChain(std::uint32_t pid, const std::string& hostHint, const os::IProcessTable& processes) {
    ParentChain result;
    if (pid == 0) {
        return result;
    }
    // Minus one means no DAW yet; otherwise it is an index into result.chain.
    int dawPosition = -1;
    // Init is the root of every chain and never part of it; an id beyond the table has no chain.
    if (pid != 1 && pid <= static_cast<std::uint32_t>(INT32_MAX)) {
        walkUp(static_cast<std::int32_t>(pid), processes, result, dawPosition);
    }
    // Runs even when the walk was skipped or found nothing, so the chain can consist of running
    // DAWs alone.
    appendRunningDaws(hostHint, processes, result, dawPosition);
    if (dawPosition < 0) {
        if (!result.chain.empty()) {
            result.excluded.push_back(result.chain.front());
        }
    } else {
        // The end iterator is exclusive, hence the + 1 that keeps the DAW itself in the list.
        result.excluded.assign(result.chain.begin(), result.chain.begin() + dawPosition + 1);
    }
    return result;
}

ParentChain resolveParentChain(std::uint32_t pid, const std::string& hostHint) {
    return resolveParentChain(pid, hostHint, os::systemProcessTable());
}

} // namespace quavermint::util
