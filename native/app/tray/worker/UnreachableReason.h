#pragma once

// Why the service cannot be reached, judged from the errno a failed connection attempt left: the
// tag of the outage report and the text the panel shows.
#include <string>

namespace quavermint {

struct UnreachableReason {
    const char* tag;      // "enoent", "eacces", "econnrefused" or "other"
    const char* userText; // shown in the panel while the outage lasts
};

// ENOENT: nothing listens at the socket path; EPERM/EACCES: refused by the system;
// ECONNREFUSED: the socket is there but nobody accepts; anything else: "other".
UnreachableReason unreachableReasonFor(int error);

// The launch-agent status word of the outage report: "installed", "plist_only", "not_installed",
// anything else "unsupported".
const char* agentStatusWord(int status);

} // namespace quavermint
