/*
 * Finds programs on a search path and starts them so that they outlive the caller without becoming
 * its zombies. Starting forks twice: the middle process exits at once and is reaped here, while
 * the grandchild executes the program. A pipe that closes on exec tells the caller whether that
 * worked, so startDetached() returns only after the exec has succeeded or failed.
 */
#include "platform/os/DetachedProgram.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quavermint::os {
namespace {

// The regular-file test is needed because folders usually pass X_OK too.
bool isExecutableFile(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

// Closes every descriptor from `first` up in a freshly forked child (async-signal-safe).
void closeDescriptorsFrom(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) {
        return;
    }
#endif
    // Fallback for systems without close_range; sysconf gives -1 when there is no fixed limit, and
    // 1024 is used then.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd) {
        ::close(static_cast<int>(fd));
    }
}

// The first number after standard input, output and error, so one sweep from 4 up closes the rest
// and leaves those three inherited.
constexpr int kReportDescriptor = 3;

} // namespace

std::optional<std::filesystem::path> findProgram(const std::string& name, const std::string& searchPath) {
    // Only bare names are searched; one with a slash is already a path.
    if (name.empty() || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    std::istringstream folders(searchPath);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) {
            continue; // an empty entry would mean the current folder: never trusted
        }
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    return findProgram(name, path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}

bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // Everything the children need is made before the fork: after it only async-signal-safe calls.
    const std::string file = program.string();
    std::vector<std::string> strings{file};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    // Holds pointers into `strings`, which must not change or go away before execv. The null
    // pointer at the end is what marks the end for execv.
    std::vector<char*> argv;
    for (auto& text : strings) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        // Once the middle process exits, the grandchild is adopted by another process, so the
        // caller never has to wait for the program itself.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // The report end moves to descriptor 3 (close-on-exec), everything above it closes.
            if (report[1] != kReportDescriptor) {
                ::dup2(report[1], kReportDescriptor);
            }
            ::fcntl(kReportDescriptor, F_SETFD, FD_CLOEXEC);
            closeDescriptorsFrom(kReportDescriptor + 1);
            ::execv(file.c_str(), argv.data());
            // Reached only when execv failed, since on success it does not return. errno is saved
            // before another call can change it.
            const int error = errno;
            [[maybe_unused]] const auto written = ::write(kReportDescriptor, &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The caller's own write end has to be closed by now, or the read below would never see the
    // end of the pipe. It gives 0 bytes after a successful exec and the error number after a
    // failed one.
    int execError = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // Checked as well because a failed second fork also closes the pipe with nothing written,
    // which would look like success.
    const bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return forked && got == 0;
}

} // namespace quavermint::os
