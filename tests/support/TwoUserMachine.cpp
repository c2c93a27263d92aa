/*
 * Lets a test act as two ordinary local users on one machine: the test account and "nobody". A
 * probe, run once per process, tells whether the machine allows it. The constructor looks up both
 * accounts and makes the folders under root(); programOptions() then describes a start through the
 * QM_PRIVATE_TMP_RUN helper with those folders and the test account's ids, while callbacks run
 * under either user's ids through runAsUser().
 */
#include "support/TwoUserMachine.h"

#include "support/ForeignUser.h"
#include "support/TestUserAccount.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#ifndef QM_PRIVATE_TMP_RUN
#error "QM_PRIVATE_TMP_RUN must name the qm_private_tmp_run program"
#endif

namespace quavermint::test {
namespace {

// The entry lives in storage that the next account lookup may overwrite. Callers therefore call
// testUserAccount() first, which returns a copy, and read this entry before looking up another.
const passwd* nobodyEntry() { return ::getpwnam("nobody"); }

std::string probeTwoUserMachine() {
    if (::geteuid() != 0) {
        return "needs root";
    }
    const std::optional<LocalUser> user = testUserAccount();
    if (!user) {
        return "no test account (useradd)";
    }
    if (nobodyEntry() == nullptr) {
        return "no user nobody";
    }
    // TempDir makes its folder with mkdtemp, open to its owner alone (0700); the chmod lets the
    // test account enter it.
    TempDir folder("qm-two-users-probe", "/var/tmp");
    ::chmod(folder.path().c_str(), 0755);
    ChildProcess::Options options;
    options.args = {QM_PRIVATE_TMP_RUN, "--tmp", folder.str(), "--shm", folder.str(), "--uid",
                    std::to_string(user->uid), "--gid", std::to_string(user->gid), "--", "/bin/true"};
    ChildProcess run(options);
    // An empty string means that everything works. Whatever makes the trial run of /bin/true fail
    // is reported with this one reason.
    return run.waitExit() == 0 ? std::string() : "no private mount namespace (unshare)";
}

} // namespace

std::string TwoUserMachine::unavailableReason() {
    // The probe may add an account and starts a program, so its answer is kept for the rest of the
    // process.
    static const std::string reason = probeTwoUserMachine();
    return reason;
}

TwoUserMachine::TwoUserMachine() {
    const std::optional<LocalUser> user = testUserAccount();
    const passwd* other = nobodyEntry();
    // Only the accounts are checked here, so a test should ask unavailableReason() first to learn
    // of a missing mount namespace.
    if (!user || other == nullptr) {
        throw std::runtime_error("TwoUserMachine: " + unavailableReason());
    }
    uid_ = user->uid;
    gid_ = user->gid;
    otherUid_ = other->pw_uid;
    otherGid_ = other->pw_gid;
    ::chmod(root().c_str(), 0755);
    // Both get the mode usual for /tmp: everyone may create files, but the sticky bit stops users
    // from removing each other's. The chmod is separate because the umask can take bits away from
    // a newly created folder.
    for (const std::filesystem::path& shared : {tmp(), shm()}) {
        std::filesystem::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
    }
    makeUsersFolder(home());
    makeUsersFolder(runtimeDir());
}

void TwoUserMachine::makeUsersFolder(const std::filesystem::path& folder, mode_t mode) const {
    // Missing parent folders are made too, but only the last folder changes owner and mode. chown
    // comes first, as it may clear special mode bits that chmod has set.
    std::filesystem::create_directories(folder);
    if (::chown(folder.c_str(), uid_, gid_) != 0 || ::chmod(folder.c_str(), mode) != 0) {
        throw std::runtime_error("TwoUserMachine: cannot give " + folder.string() + " to the user");
    }
}

ChildProcess::Options TwoUserMachine::programOptions(const std::string& program, const std::vector<std::string>& args,
                                                     const std::filesystem::path& cwd) const {
    ChildProcess::Options options;
    options.args = {QM_PRIVATE_TMP_RUN, "--tmp", tmp().string(), "--shm", shm().string(), "--uid", std::to_string(uid_),
                    "--gid", std::to_string(gid_), "--cwd", cwd.string(), "--", program};
    options.args.insert(options.args.end(), args.begin(), args.end());
    // Home, runtime folder and bus address all lead below root(), away from those of whoever runs
    // the tests.
    options.env = {{"HOME", home().string()},
                   {"XDG_RUNTIME_DIR", runtimeDir().string()},
                   {"USER", "quavermint-test"},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root() / "no-bus").string()}};
    // Values inherited from the test's own environment could lead the program outside these
    // folders. With the XDG variables unset, programs that follow that standard fall back to
    // folders under HOME.
    options.unsetEnv = {"QUAVERMINT_CTL_SOCKET",      "QUAVERMINT_XPC_NAME",       "QUAVERMINT_RING_NAME",
                        "QUAVERMINT_RUN_DIR",         "QUAVERMINT_LAUNCHD_DIR",    "QUAVERMINT_XPC_FALLBACK",
                        "QUAVERMINT_TELEMETRY_HOST",  "QUAVERMINT_CRASH_REPORT_URL", "QUAVERMINT_CRASH_HANDLER",
                        "QUAVERMINT_DRIVER_MARKER",   "QUAVERMINT_DRIVER_LOG",     "XDG_STATE_HOME",
                        "XDG_CONFIG_HOME",            "TMPDIR",                    "DISPLAY",
                        "WAYLAND_DISPLAY"};
    return options;
}

int TwoUserMachine::asOtherUser(const std::function<int()>& body) const {
    return runAsUser(otherUid_, otherGid_, body);
}

int TwoUserMachine::asUser(const std::function<int()>& body) const { return runAsUser(uid_, gid_, body); }

} // namespace quavermint::test
