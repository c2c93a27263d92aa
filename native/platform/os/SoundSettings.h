#pragma once

// The desktop's sound settings as a program to start: the first installed of pavucontrol (opened
// on the tab of the page asked for) and GNOME's settings (its sound panel). Desktops with neither
// have no sound settings we know how to open.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::os {

enum class SoundSettingsPage {
    inputDevices,  // microphones and interfaces
    outputDevices, // what the system plays to
};

// A program and its arguments (argv[1]...).
struct ProgramCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;

    bool operator==(const ProgramCommand&) const = default;
};

// Where a program of that name is installed; nullopt when it is not (findProgram, or a test's table).
using ProgramLookup = std::function<std::optional<std::filesystem::path>(const std::string& name)>;

// The command that opens `page`; nullopt when no sound settings program is installed. Only looks
// at files: any thread.
std::optional<ProgramCommand> findSoundSettings(SoundSettingsPage page, const ProgramLookup& lookup);
// The same on this process's PATH.
std::optional<ProgramCommand> findSoundSettings(SoundSettingsPage page);

} // namespace quavermint::os
