// A small program for tests that start real processes (agents, helper runs). Options, in any order:
//   --out TEXT / --err TEXT   print TEXT and a line feed on standard output / error
//   --log FILE                append "start <pid> <monotonic ms> <args joined by |>" now and "term <pid>"
//                             on SIGTERM
//   --stay                    keep running until SIGTERM
//   --ignore-term             ignore SIGTERM (with --stay: until SIGKILL)
//   --kill-self               end by SIGKILL
//   --exit N                  exit with N (default 0)
//   --spew BYTES              write about BYTES of numbered lines to standard error, as fast as it
//                             takes them, then "spew done"
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t terminated = 0;
void onTerm(int) { terminated = 1; }

void appendLine(const char* file, const std::string& line) {
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string text = line + "\n";
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* log = nullptr;
    bool stay = false;
    bool ignoreTerm = false;
    bool killSelf = false;
    int exitCode = 0;
    long long spew = 0;
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        joined += (i > 1 ? "|" : "") + std::string(argv[i]);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--out") {
            std::printf("%s\n", value);
            std::fflush(stdout);
            ++i;
        } else if (option == "--err") {
            std::fprintf(stderr, "%s\n", value);
            ++i;
        } else if (option == "--log") {
            log = value;
            ++i;
        } else if (option == "--exit") {
            exitCode = std::atoi(value);
            ++i;
        } else if (option == "--spew") {
            spew = std::atoll(value);
            ++i;
        } else if (option == "--stay") {
            stay = true;
        } else if (option == "--ignore-term") {
            ignoreTerm = true;
        } else if (option == "--kill-self") {
            killSelf = true;
        }
    }
    struct sigaction action {};
    action.sa_handler = ignoreTerm ? SIG_IGN : onTerm;
    ::sigaction(SIGTERM, &action, nullptr);
    if (log != nullptr) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        appendLine(log, "start " + std::to_string(::getpid()) + " " + std::to_string(ms) + " " + joined);
    }
    for (long long written = 0, line = 0; written < spew; ++line) {
        char text[96];
        const int length = std::snprintf(text, sizeof text, "line %lld of what a flooded service writes\n", line);
        if (::write(STDERR_FILENO, text, static_cast<std::size_t>(length)) != length) {
            break;
        }
        written += length;
    }
    if (spew > 0) {
        std::fprintf(stderr, "spew done\n");
    }
    if (killSelf) {
        ::raise(SIGKILL);
    }
    while (stay && terminated == 0) {
        ::pause();
    }
    if (terminated != 0 && log != nullptr) {
        appendLine(log, "term " + std::to_string(::getpid()));
    }
    return exitCode;
}
