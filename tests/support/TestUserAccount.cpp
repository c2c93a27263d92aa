#include "support/TestUserAccount.h"

#include "support/ChildProcess.h"
#include "support/Eventually.h"

#include <pwd.h>
#include <unistd.h>

namespace quavermint::test {
namespace {

constexpr const char* kTestAccountName = "quavermint-test";

std::optional<LocalUser> lookUpTestAccount() {
    const passwd* entry = ::getpwnam(kTestAccountName);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return LocalUser{kTestAccountName, entry->pw_uid, entry->pw_gid};
}

} // namespace

std::optional<LocalUser> testUserAccount() {
    if (auto user = lookUpTestAccount()) {
        return user;
    }
    if (::geteuid() != 0 || ::access("/usr/sbin/useradd", X_OK) != 0) {
        return std::nullopt;
    }
    // Test programs running side by side may add the account at the same moment: useradd then fails
    // on its lock or on the name, and one of the tries finds the account made.
    eventually([] {
        if (lookUpTestAccount()) {
            return true;
        }
        ChildProcess::Options options;
        options.args = {"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/nonexistent", "--shell", "/usr/sbin/nologin", kTestAccountName};
        ChildProcess useradd(options);
        useradd.waitExit();
        return lookUpTestAccount().has_value();
    });
    return lookUpTestAccount();
}

} // namespace quavermint::test
