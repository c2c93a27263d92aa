#pragma once

// The reporter's fatal-signal handler. On SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP or SIGSYS it
// writes one crash record (signal, pid, time and the last published scope snapshot) to a file fixed at
// install time, then hands the signal to whatever handled it before (restores that action and raises
// the signal again), so the process dies as it would have, or a host's own handler runs.
//
// The handler itself only uses async-signal-safe calls (open, write, close, clock_gettime, sigaction,
// raise) and memory prepared in advance. It runs on an alternate stack, so a stack overflow of the
// installing thread is recorded too: ours (static memory) when that thread has none, else the one it
// has (a host's or a sanitizer's). Other threads run it on whatever stack they have.
//
// install/uninstall/publishContext: one caller at a time (the reporter's mutex).
#include <string>

namespace quavermint::reporting::crash {

// Record: {"signal":11,"name":"SIGSEGV","pid":123,"time_ms":1700000000000,"context":<snapshot>}
// False when the record path is too long or an action cannot be installed.
bool install(const std::string& recordPath);

// Restores the previous actions. The alternate stack stays registered (it is static memory).
void uninstall();

bool installed();

// The JSON object written as "context" into a record from now on; at most kMaxContextBytes, a larger
// one is replaced by "{}".
void publishContext(const std::string& json);
inline constexpr size_t kMaxContextBytes = 60 * 1024;

// "SIGSEGV" and so on; "signal" for any other number.
const char* signalName(int signal);

} // namespace quavermint::reporting::crash
