/*
 * Maps numeric codes to fixed words for the report and the panel; the strings are literals, so
 * callers never free them.
 */
#include "app/tray/worker/UnreachableReason.h"

#include <cerrno>

namespace quavermint {

UnreachableReason unreachableReasonFor(int error) {
    switch (error) {
    case ENOENT:
        return {"enoent", "Background process is not running"};
    case EPERM:
    // Both permission errors share one tag, so the report does not tell EPERM from EACCES.
    case EACCES:
        return {"eacces", "Blocked from reaching the background process"};
    case ECONNREFUSED:
        return {"econnrefused", "Background process started but stopped responding"};
    default:
        return {"other", "Cannot reach the background process"};
    }
}

const char* agentStatusWord(int status) {
    // The numbers must stay in step with the launch-agent status values callers pass in.
    switch (status) {
    case 0:
        return "installed";
    case 1:
        return "plist_only";
    case 2:
        return "not_installed";
    default:
        return "unsupported";
    }
}

} // namespace quavermint
