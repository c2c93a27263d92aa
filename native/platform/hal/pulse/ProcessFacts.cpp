/*
 * Finds out who a process is from its files under /proc. A bounded reader fetches the text, small
 * parsers pick out the parent pid or the Flatpak name, and bundleIdFor() chooses among identifiers
 * its caller has gathered. Failures come back as an empty string or nullopt, and no state is kept
 * between calls.
 */
#include "platform/hal/pulse/ProcessFacts.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <sstream>

namespace quavermint::hal::pulse {

namespace {
// Both files are small; anything longer is not what we look for.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Gives an empty string when the file cannot be opened. A read error or the size limit ends the
// loop and returns what was gathered so far; the chunk that would exceed the limit is left out
// whole.
std::string readSmallFile(const std::string& path)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component; links earlier in the path,
    // such as /proc/<pid>/root, are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}
} // namespace

std::optional<std::int32_t> parentPidOf(std::int32_t pid)
{
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses, so read after the
    // last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // For "812 (a) b) S 640 ..." the rest is " S 640 ...", giving state "S" and parent 640.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    std::int32_t parent = 0;
    if (!(rest >> state >> parent)) {
        return std::nullopt;
    }
    return parent;
}

std::string flatpakIdFromInfo(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    bool inApplication = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (!line.empty() && line.front() == '[') {
            // Any other group heading switches this off again, so a "name" key in a later group is
            // not taken.
            inApplication = line == "[Application]";
            continue;
        }
        const auto equals = line.find('=');
        if (inApplication && equals != std::string::npos && trim(line.substr(0, equals)) == "name") {
            return trim(line.substr(equals + 1));
        }
    }
    return {};
}

std::string flatpakIdOf(std::int32_t pid)
{
    if (pid <= 0) {
        return {};
    }
    // The path goes through the process's own root directory, so it finds the file as that process
    // sees it, not the one at our root.
    return flatpakIdFromInfo(readSmallFile("/proc/" + std::to_string(pid) + "/root/.flatpak-info"));
}

std::string bundleIdFor(const std::string& applicationId, const std::string& flatpakId, const std::string& binary)
{
    if (!applicationId.empty()) {
        return applicationId;
    }
    if (!flatpakId.empty()) {
        return flatpakId;
    }
    return binary;
}

} // namespace quavermint::hal::pulse
