#include "app/launchd/AutostartEntry.h"

#include "core/util/AtomicFileWrite.h"
#include "platform/os/TextFile.h"

namespace quavermint::launchd {
namespace {

// A quoted Exec argument: '"', '`', '$' and '\' escaped with a backslash, and the backslash itself
// doubled once more for the string escaping of the key's value.
std::string quotedExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
        } else if (c == '\\') {
            quoted += "\\\\\\";
        } else if (c == '%') {
            quoted += '%'; // a field code otherwise
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::string autostartEntryText(const std::filesystem::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quavermint agents\n"
           "Comment=Starts the Quavermint capture service and application agents at login\n"
           "Exec=" + quotedExecArgument(program.string()) + " --login\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool ensureAutostartEntry(const std::filesystem::path& entry, const std::filesystem::path& program) {
    const std::string text = autostartEntryText(program);
    if (os::readSmallFile(entry) == text) {
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(entry.parent_path(), error);
    return !error && util::replaceFileAtomically(entry, text);
}

} // namespace quavermint::launchd
