/*
 * Lifts the soft descriptor limit to the hard one; a failure leaves the limit as it was, and a
 * failed read reports both values as zero.
 */
#include "platform/os/FileLimit.h"

namespace quavermint::os {

RaisedFileLimit raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return {};
    }
    RaisedFileLimit result{limit.rlim_cur, limit.rlim_cur};
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            result.current = limit.rlim_max;
        }
    }
    return result;
}

} // namespace quavermint::os
