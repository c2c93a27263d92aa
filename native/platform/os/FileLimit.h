#pragma once

// The process's limit on open descriptors. Programs that serve many clients (the capture service,
// the agent supervisor) raise their soft limit to the hard one at start-up: the usual soft limit
// of 1,024 is within reach of one careless client. Only poll and epoll are used with descriptors
// here, never select, so numbers above 1,023 are safe.
#include <sys/resource.h>

namespace quavermint::os {

struct RaisedFileLimit {
    rlim_t previous = 0; // the soft limit the process started with (give it to the programs it starts)
    rlim_t current = 0;  // the soft limit in force now (the old one when raising failed)
};

// Raises the soft RLIMIT_NOFILE to the hard limit.
RaisedFileLimit raiseOpenFileLimit();

} // namespace quavermint::os
