// Runs a program as another user on a private view of the machine's shared folders, so that tests
// can stage what another local user does in /tmp and /dev/shm (make the fixed names first) without
// touching the machine's real ones:
//
//     qm_private_tmp_run --tmp DIR --shm DIR --uid N --gid N [--cwd DIR] -- PROGRAM [ARGS...]
//
// In a mount namespace of its own, DIR of --tmp stands at /tmp and DIR of --shm at /dev/shm; every
// other path is the machine's. Then it becomes the user (no supplementary groups), changes to --cwd
// (default /) and executes PROGRAM (an absolute path) with the environment it was given. Runs as
// root. Exits 125 when the set-up fails, 126 when PROGRAM cannot be executed; else PROGRAM's.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const char* step) {
    std::fprintf(stderr, "qm_private_tmp_run: %s: %s\n", step, std::strerror(errno));
    return 125;
}

} // namespace

int main(int argc, char** argv) {
    std::string tmp, shm, cwd = "/";
    long uid = -1, gid = -1;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qm_private_tmp_run: %s needs a value\n", argv[i]);
            return 125;
        }
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--tmp") {
            tmp = value;
        } else if (option == "--shm") {
            shm = value;
        } else if (option == "--cwd") {
            cwd = value;
        } else if (option == "--uid") {
            uid = std::strtol(value, nullptr, 10);
        } else if (option == "--gid") {
            gid = std::strtol(value, nullptr, 10);
        } else {
            std::fprintf(stderr, "qm_private_tmp_run: unknown option %s\n", option.c_str());
            return 125;
        }
    }
    if (i + 1 >= argc || tmp.empty() || shm.empty() || uid < 0 || gid < 0) {
        std::fprintf(stderr, "usage: qm_private_tmp_run --tmp DIR --shm DIR --uid N --gid N [--cwd DIR] -- PROGRAM "
                             "[ARGS...]\n");
        return 125;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        return fail("unshare");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fail("make the mounts private");
    }
    if (::mount(tmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
        return fail("bind /tmp");
    }
    if (::mount(shm.c_str(), "/dev/shm", nullptr, MS_BIND, nullptr) != 0) {
        return fail("bind /dev/shm");
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid)) != 0 ||
        ::setuid(static_cast<uid_t>(uid)) != 0) {
        return fail("become the user");
    }
    if (::chdir(cwd.c_str()) != 0) {
        return fail("change folder");
    }
    std::vector<char*> arguments(argv + i + 1, argv + argc);
    arguments.push_back(nullptr);
    ::execv(arguments[0], arguments.data());
    std::fprintf(stderr, "qm_private_tmp_run: cannot execute %s: %s\n", arguments[0], std::strerror(errno));
    return 126;
}
