#pragma once

// A machine of the test's own on which two local users meet: "the user" (testUserAccount) runs our
// programs, "the other user" (nobody) got there first and made names in the shared folders.
//
// The shared folders /tmp and /dev/shm are folders of the test (tmp(), shm(): mode 1777 like the
// real ones) that the user's programs see at /tmp and /dev/shm (qm_private_tmp_run), so the other
// user's names meet ours without the machine's real folders being touched. Every other path is the
// machine's, the same for the test and the programs: the user's HOME and runtime folder
// (XDG_RUNTIME_DIR) are folders of the user's below root(), outside /tmp.
//
// Needs root and mount namespaces: check unavailableReason() and skip otherwise.
//
//     test::TwoUserMachine machine;
//     machine.asOtherUser([&] { return ::mkdir((machine.tmp() / "Quavermint").c_str(), 0755); });
//     test::ChildProcess service(machine.programOptions(QM_DAEMON_BINARY));
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quavermint::test {

class TwoUserMachine final {
public:
    // Why this machine cannot be staged here; empty when it can.
    static std::string unavailableReason();

    TwoUserMachine();

    const std::filesystem::path& root() const { return root_.path(); }
    // The shared folders as the test reaches them; the programs see them at /tmp and /dev/shm.
    std::filesystem::path tmp() const { return root() / "tmp"; }
    std::filesystem::path shm() const { return root() / "shm"; }
    // The user's HOME and XDG_RUNTIME_DIR (both the user's, mode 0700).
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path runtimeDir() const { return root() / "runtime"; }

    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    uid_t otherUid() const { return otherUid_; }

    // `program` run as the user on this machine, from `cwd`: with HOME and XDG_RUNTIME_DIR as above,
    // no QUAVERMINT_* name set (so the programs resolve every name themselves), no desktop bus and
    // no report or telemetry endpoint. Change `env`/`unsetEnv` of the result for other cases.
    ChildProcess::Options programOptions(const std::string& program, const std::vector<std::string>& args = {},
                                         const std::filesystem::path& cwd = "/") const;

    // Runs `body` in a forked child as the other user / the user and returns its exit status.
    // `body` runs in the forked child: plain system calls only.
    int asOtherUser(const std::function<int()>& body) const;
    int asUser(const std::function<int()>& body) const;

    // Makes `folder` (and its missing parents) and gives it to the user, with `mode`.
    void makeUsersFolder(const std::filesystem::path& folder, mode_t mode = 0700) const;

private:
    TempDir root_{"qm-two-users", "/var/tmp"};
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    uid_t otherUid_ = 0;
    gid_t otherGid_ = 0;
};

} // namespace quavermint::test
