#pragma once

// A local account for tests that need a real user who is neither root nor the other user of
// ForeignUser*.h ("nobody"): our programs run as it, and "nobody" plays the other local user.
#include <sys/types.h>

#include <optional>
#include <string>

namespace quavermint::test {

struct LocalUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account "quavermint-test", made with useradd when the machine has none (a system account with
// a group of its own, no home folder and no login shell). Needs root; empty when it cannot be had.
std::optional<LocalUser> testUserAccount();

} // namespace quavermint::test
