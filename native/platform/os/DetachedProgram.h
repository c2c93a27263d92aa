#pragma once

// Starting a desktop program that lives on by itself (a settings window, a file manager): from an
// argument vector, never through a shell, and without leaving a child behind for the caller to
// reap. Also safe inside a plug-in, which may be unloaded while the program still runs: no thread
// of ours waits for it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::os {

// The first executable file called `name` in the folders of `searchPath` (a PATH value); nullopt
// when none. A name with a slash is not searched.
std::optional<std::filesystem::path> findProgram(const std::string& name, const std::string& searchPath);
// The same on this process's PATH.
std::optional<std::filesystem::path> findProgram(const std::string& name);

// Starts `program` with `arguments` (argv[1]...) as a grandchild that init adopts: the
// intermediate child ends at once and is reaped here. The program gets no descriptor of ours
// beyond standard input, output and error. True when the program was started (its exec worked).
// Any thread; blocks only for the fork and exec.
bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

} // namespace quavermint::os
