/*
 * Provides the two halves of a restart. The old process builds an argument list with its own pid
 * and spawns its program with it; the new process parses that pid back out and waits for it to
 * disappear. Both halves use the same option prefix, so what one writes the other can read.
 */
#include "app/tray/shell/Relaunch.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace quavermint {

std::string ownProgramPath()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::vector<std::string> relaunchArguments(const std::string& program, pid_t waitFor)
{
    return {program, std::string(kRelaunchAfterOption) + std::to_string(waitFor)};
}

int spawnInNewSession(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        return EINVAL;
    }
    // The pointers borrow the strings in `arguments`, which must stay unchanged until posix_spawn
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own detaches the child from our terminal, so a hang-up there does not end
    // it too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

std::optional<pid_t> relaunchAfterPid(int argc, const char* const* argv)
{
    const std::size_t prefixLength = std::strlen(kRelaunchAfterOption);
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strncmp(argument, kRelaunchAfterOption, prefixLength) != 0) {
            continue;
        }
        const char* first = argument + prefixLength;
        const char* last = first + std::strlen(first);
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(first, last, pid);
        // The digits must fill the whole rest of the argument: "42" gives 42, while "42x", an
        // empty value, 0 and negative numbers give nullopt. The first argument with the prefix
        // decides.
        if (error != std::errc() || end != last || pid <= 0) {
            return std::nullopt;
        }
        return pid;
    }
    return std::nullopt;
}

void waitForProcessToEnd(pid_t pid, std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + limit;
    // Signal 0 delivers nothing and only tests whether the pid exists. EPERM means that it exists
    // but belongs to another user, so it still counts as alive.
    while (::kill(pid, 0) == 0 || errno == EPERM) {
        if (std::chrono::steady_clock::now() >= end) {
            break;
        }
        std::this_thread::sleep_for(250ms);
    }
    // This pause follows in both cases, so a limit of 1 s can take about 1.5 s in all.
    std::this_thread::sleep_for(500ms);
}

} // namespace quavermint
