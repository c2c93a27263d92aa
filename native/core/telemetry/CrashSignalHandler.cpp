/*
 * Records a fatal signal as one line of JSON and then passes the signal on. install prepares the
 * path, the alternate stack and the saved actions before the handler can run; publishContext keeps
 * a snapshot ready during normal operation. When a signal arrives, onFatalSignal lets the first
 * arrival write the record, puts the previous action back and raises the signal again. Code
 * reachable from the handler must not allocate, lock or use stdio, which is why text and numbers
 * are written by hand.
 */
#include "core/telemetry/CrashSignalHandler.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <cstring>

namespace quavermint::reporting::crash {

namespace {

constexpr std::array<int, 7> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kAltStackBytes = 128 * 1024;

// Everything the handler touches is prepared here before it can run.
alignas(16) char g_altStack[kAltStackBytes];
char g_recordPath[PATH_MAX];
struct sigaction g_previous[kFatalSignals.size()];
std::atomic<bool> g_installed{false};
// Claimed by the first fatal signal and cleared only by install, so a second crash, on another
// thread or inside the handler, cannot truncate the record being written.
std::atomic<bool> g_handling{false};

// Two snapshot buffers: publishContext fills the one the handler is not pointed at, then flips.
char g_context[2][kMaxContextBytes];
std::atomic<size_t> g_contextSize[2] = {0, 0};
std::atomic<int> g_currentContext{0};

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

// Stands in for printf-style formatting, which is not async-signal-safe. Digits are filled in from
// the end of the buffer: for -45 it stores '5', '4', '-' and writes the last three bytes. 24 bytes
// are enough for the 19 digits and sign of a 64-bit value.
void writeNumber(int fd, long long value) {
    char digits[24];
    size_t at = sizeof digits;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest long long, whose positive
    // counterpart does not fit the signed type.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        digits[--at] = '-';
    }
    writeAll(fd, digits + at, sizeof digits - at);
}

int slotOf(int signal) {
    for (size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] == signal) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void writeRecord(int signal) {
    // An older record at this path is overwritten. O_NOFOLLOW makes the open fail if the last path
    // component is a symbolic link, and the mode limits a new file to its owner.
    const int fd = ::open(g_recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    writeText(fd, "{\"signal\":");
    writeNumber(fd, signal);
    writeText(fd, ",\"name\":\"");
    writeText(fd, signalName(signal));
    writeText(fd, "\",\"pid\":");
    writeNumber(fd, ::getpid());
    writeText(fd, ",\"time_ms\":");
    // Seconds and nanoseconds become milliseconds: 1700000000 s and 250000000 ns give
    // 1700000000250.
    writeNumber(fd, static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    writeText(fd, ",\"context\":");
    // The index is read first and picks both the size and the bytes, so the two come from the same
    // buffer. The acquire load pairs with the release store in publishContext.
    const int current = g_currentContext.load(std::memory_order_acquire);
    const size_t size = g_contextSize[current].load(std::memory_order_acquire);
    if (size > 0) {
        writeAll(fd, g_context[current], size);
    } else {
        writeText(fd, "{}");
    }
    writeText(fd, "}\n");
    ::close(fd);
}

void onFatalSignal(int signal, siginfo_t*, void*) {
    // The previous action may let the interrupted code continue, and that code must not find errno
    // changed by the calls made here.
    const int savedErrno = errno;
    if (!g_handling.exchange(true)) {
        writeRecord(signal);
    }
    // Give the signal to whoever had it before us; it is blocked while we run, so the raised one is
    // delivered to that action as soon as we return (a fault that repeats reaches it as well).
    const int slot = slotOf(signal);
    if (slot >= 0) {
        ::sigaction(signal, &g_previous[slot], nullptr);
    } else {
        ::signal(signal, SIG_DFL);
    }
    ::raise(signal);
    errno = savedErrno;
}

void useAlternateStack() {
    stack_t current{};
    // Asks for the current setting without changing it; SS_DISABLE means the thread has no
    // alternate stack.
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) {
        return; // the thread has one already (a host's or a sanitizer's, which frees it itself): keep it
    }
    stack_t ours{};
    ours.ss_sp = g_altStack;
    ours.ss_size = kAltStackBytes;
    ours.ss_flags = 0;
    ::sigaltstack(&ours, nullptr);
}

} // namespace

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
    }
}

bool install(const std::string& recordPath) {
    // The >= leaves room for the terminating zero. A second install is refused too, since it would
    // save our own handler as the previous action and the signal would be handed back to us.
    if (g_installed.load() || recordPath.size() >= sizeof g_recordPath) {
        return false;
    }
    std::memcpy(g_recordPath, recordPath.c_str(), recordPath.size() + 1);
    // This, the path and the stack must be ready before the first sigaction below, because a
    // signal can arrive as soon as that call returns.
    g_handling.store(false);
    useAlternateStack();
    struct sigaction action{};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (::sigaction(kFatalSignals[i], &action, &g_previous[i]) != 0) {
            // Undoes the actions already replaced, so a failed install leaves no signal pointing
            // at our handler.
            for (size_t j = 0; j < i; ++j) {
                ::sigaction(kFatalSignals[j], &g_previous[j], nullptr);
            }
            return false;
        }
    }
    g_installed.store(true);
    return true;
}

void uninstall() {
    // The exchange makes a repeated call, or one without an install, do nothing; otherwise stale
    // or empty saved actions would be put in place.
    if (!g_installed.exchange(false)) {
        return;
    }
    for (size_t i = 0; i < kFatalSignals.size(); ++i) {
        ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    }
}

bool installed() {
    return g_installed.load();
}

void publishContext(const std::string& json) {
    // Alternates between 0 and 1, so the buffer in use stays untouched while the other is filled.
    const int next = 1 - g_currentContext.load(std::memory_order_relaxed);
    const bool fits = !json.empty() && json.size() <= kMaxContextBytes;
    if (fits) {
        std::memcpy(g_context[next], json.data(), json.size());
    }
    // Size 0 marks an empty or oversized snapshot, for which writeRecord prints "{}" rather than
    // truncated JSON.
    g_contextSize[next].store(fits ? json.size() : 0, std::memory_order_release);
    // Release: a handler that sees the new index sees the bytes written before it.
    g_currentContext.store(next, std::memory_order_release);
}

} // namespace quavermint::reporting::crash
