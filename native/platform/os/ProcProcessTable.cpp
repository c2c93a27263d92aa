/*
 * Answers questions about processes by reading the small text files and links under one folder
 * laid out like /proc. Every lookup by pid first refuses ids of zero or below, then builds the
 * process's folder path, reads one entry and hands the text to a parser in the unnamed namespace.
 * A process may vanish between two reads, so a failed read or parse gives nullopt rather than an
 * error. The object keeps only its root path, which is why one const instance can serve all
 * callers.
 */
#include "platform/os/ProcProcessTable.h"

#include "platform/os/TextFile.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quavermint::os {
namespace {

// The kernel keeps at most 15 bytes of a command name (TASK_COMM_LEN - 1).
constexpr std::size_t kKernelCommandBytes = 15;

// Accepts text only when the whole of it is a positive number: "1234" passes, while "self", "12a",
// "0", "-5" and values beyond 32 bits give nullopt.
std::optional<std::int32_t> parsePid(std::string_view text) {
    std::int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// "<pid> (<comm>) <state> <ppid> ...": the name may hold blanks and ')', so it ends at the last ')'.
std::optional<ProcessShortInfo> parseStat(std::int32_t pid, std::string_view stat) {
    const std::size_t open = stat.find('(');
    // With "42 (a) b) S 7", the first '(' is at 3 and the last ')' at 8, so the name is "a) b" and
    // the rest begins at " S 7". Stopping at the first ')' would cut the name and shift every
    // later field.
    const std::size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcessShortInfo info;
    info.pid = pid;
    info.commandName = std::string(stat.substr(open + 1, close - open - 1));
    std::string_view rest = stat.substr(close + 1);
    // " S 1234 ...": skip the state, then read the parent id.
    const std::size_t stateAt = rest.find_first_not_of(' ');
    if (stateAt == std::string_view::npos) {
        return std::nullopt;
    }
    rest = rest.substr(stateAt + 1);
    const std::size_t ppidAt = rest.find_first_not_of(' ');
    if (ppidAt == std::string_view::npos) {
        return std::nullopt;
    }
    rest = rest.substr(ppidAt);
    // from_chars does not skip leading blanks, hence the search above. It stops by itself at the
    // blank after the number, so the fields that follow need no trimming.
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), info.parentPid);
    if (ec != std::errc{}) {
        return std::nullopt;
    }
    return info;
}

// The limit counts bytes, not characters.
std::string truncateName(std::string name) {
    if (name.size() > kMaxProcessNameBytes) {
        name.resize(kMaxProcessNameBytes);
    }
    return name;
}

// "…/app-flatpak-org.example.App-12345.scope" -> "org.example.App".
std::optional<std::string> flatpakIdFromCgroups(std::string_view cgroups) {
    constexpr std::string_view kMarker = "app-flatpak-";
    const std::size_t at = cgroups.find(kMarker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view unit = cgroups.substr(at + kMarker.size());
    // The marker may sit on any line of the text, and the unit's name ends at the next '/' or line
    // end. When neither follows, find_first_of gives npos and the whole remainder is kept.
    unit = unit.substr(0, unit.find_first_of("/\n"));
    if (unit.ends_with(".scope")) {
        unit.remove_suffix(6);
    }
    const std::size_t dash = unit.rfind('-');
    // Only an all-digit tail is dropped: "org.example.App-12345" loses "-12345", but
    // "org.example.my-app" stays whole. The size check matters because all_of is true for an empty
    // range, which would otherwise strip a bare trailing dash.
    if (dash != std::string_view::npos && dash + 1 < unit.size() &&
        std::all_of(unit.begin() + static_cast<std::ptrdiff_t>(dash) + 1, unit.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        unit = unit.substr(0, dash);
    }
    if (unit.empty()) {
        return std::nullopt;
    }
    return std::string(unit);
}

} // namespace

// A path that ends in '/' gives an empty string.
std::string lastPathComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ProcProcessTable::ProcProcessTable(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

std::filesystem::path ProcProcessTable::processDir(std::int32_t pid) const {
    return procRoot_ / std::to_string(pid);
}

std::optional<ProcessShortInfo> ProcProcessTable::shortInfo(std::int32_t pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::filesystem::path dir = processDir(pid);
    struct stat owner {};
    // The owner comes from the folder itself, since the stat line parsed below does not supply it.
    if (::stat(dir.c_str(), &owner) != 0) {
        return std::nullopt;
    }
    const std::optional<std::string> stat = readSmallFile(dir / "stat");
    if (!stat) {
        return std::nullopt;
    }
    std::optional<ProcessShortInfo> info = parseStat(pid, *stat);
    if (info) {
        info->uid = owner.st_uid;
    }
    return info;
}

std::optional<std::string> ProcProcessTable::executablePath(std::int32_t pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    char buffer[PATH_MAX];
    const std::filesystem::path link = processDir(pid) / "exe";
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink adds no terminator and cuts a long target without an error, so a completely filled
    // buffer may hold only part of the path and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return std::nullopt;
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    // An executable replaced on disk (an update) while the process runs.
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel appends this marker to the link's target. Removing it gives back the path the
    // program was started from, though that path may now hold a different file or none.
    if (path.ends_with(kDeleted)) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

std::optional<std::string> ProcProcessTable::processName(std::int32_t pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::optional<std::string> comm = readSmallFile(processDir(pid) / "comm");
    if (!comm) {
        return std::nullopt;
    }
    // The kernel ends the name with a newline, which must go before the length is compared with
    // 15.
    if (!comm->empty() && comm->back() == '\n') {
        comm->pop_back();
    }
    // A name of exactly 15 bytes may be cut or may simply be that long. "gnome-terminal-" grows to
    // "gnome-terminal-server" when the executable's file name starts with it. If the file name
    // differs, as for a script run by an interpreter, or the link cannot be read, the kernel's
    // name is kept.
    if (comm->size() == kKernelCommandBytes) {
        if (const std::optional<std::string> path = executablePath(pid)) {
            const std::string file = lastPathComponent(*path);
            if (file.starts_with(*comm)) {
                return truncateName(file);
            }
        }
    }
    return truncateName(std::move(*comm));
}

std::vector<std::int32_t> ProcProcessTable::pids() const {
    std::vector<std::int32_t> result;
    std::error_code error;
    // The error_code overloads keep a folder that cannot be opened or read from throwing. A
    // failure at the start gives an empty list, and one midway gives the ids found so far.
    for (std::filesystem::directory_iterator it(procRoot_, error), end; !error && it != end; it.increment(error)) {
        if (const std::optional<std::int32_t> pid = parsePid(it->path().filename().native())) {
            result.push_back(*pid);
        }
    }
    // Directory order is unspecified, while the interface promises ascending ids.
    std::sort(result.begin(), result.end());
    return result;
}

std::optional<std::string> ProcProcessTable::sandboxAppId(std::int32_t pid) const {
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::optional<std::string> cgroups = readSmallFile(processDir(pid) / "cgroup");
    return cgroups ? flatpakIdFromCgroups(*cgroups) : std::nullopt;
}

const IProcessTable& systemProcessTable() {
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive at once.
    static const ProcProcessTable table;
    return table;
}

} // namespace quavermint::os
