#pragma once

// Whether the root-owned uninstall script may be handed to pkexec. The script runs with
// administrator rights, so nobody but its trusted owner may be able to change or swap it between
// this check and the run: the file itself and every folder above it must belong to that owner (or
// to root) and be writable by nobody else; a world-writable folder is accepted only with its
// sticky bit (as /tmp), where others cannot rename or delete what is not theirs.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace quavermint::uninstall {

struct ScriptCheck {
    bool exists = false;               // false: nothing at the path (or not a regular file)
    bool trusted = false;              // true: safe to run
    std::filesystem::path resolved;    // the script's path with every symbolic link of its folders resolved
    std::string reason;                // why it is not trusted (for the log)
};

// Any thread; reads the file system only.
ScriptCheck checkUninstallScript(const std::filesystem::path& script, uid_t trustedOwner);

} // namespace quavermint::uninstall
