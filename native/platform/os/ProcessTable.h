#pragma once

// What the system says about running processes: parent, owner, command name, executable path and
// the list of process ids. Our stand-in for proc_pidinfo, proc_pidpath, proc_name and the list of
// running processes; the Linux implementation reads /proc (ProcProcessTable), tests pass a fake.
// Pid 1 (init) plays the role launchd plays on the Mac: the root every parent chain ends in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::os {

// The short information every process has (the Mac's short BSD information).
struct ProcessShortInfo {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;   // 0 when the process has none (pid 1, kernel threads' root)
    std::uint32_t uid = 0;        // owner
    std::string commandName;      // the kernel's short command name (at most 15 bytes on Linux)
};

// Every method may be called from any thread, blocks only on reading the table, never throws and
// answers nullopt (or an empty list) when the process is gone or may not be looked at.
class IProcessTable {
public:
    virtual ~IProcessTable() = default;

    // proc_pidinfo(PROC_PIDT_SHORTBSDINFO).
    virtual std::optional<ProcessShortInfo> shortInfo(std::int32_t pid) const = 0;

    // proc_pidpath: the absolute path of the executable. Fails for processes of other users and
    // for kernel threads.
    virtual std::optional<std::string> executablePath(std::int32_t pid) const = 0;

    // proc_name: the process's name, at most kMaxProcessNameBytes bytes.
    virtual std::optional<std::string> processName(std::int32_t pid) const = 0;

    // The id of every running process, ascending.
    virtual std::vector<std::int32_t> pids() const = 0;

    // The application id of the sandbox the process runs in (a Flatpak id such as
    // "org.mozilla.firefox"); nullopt outside a sandbox.
    virtual std::optional<std::string> sandboxAppId(std::int32_t pid) const {
        (void)pid;
        return std::nullopt;
    }
};

// proc_name fills a buffer of 33 bytes: 32 bytes of name at most.
inline constexpr std::size_t kMaxProcessNameBytes = 32;

// The last component of `path` (the whole path when it holds no '/').
std::string lastPathComponent(const std::string& path);

} // namespace quavermint::os
