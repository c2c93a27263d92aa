/*
 * Turns a settings page into a start command by trying a short candidate table in order against a
 * lookup; the one-argument overload passes findProgram as that lookup.
 */
#include "platform/os/SoundSettings.h"

#include "platform/os/DetachedProgram.h"

namespace quavermint::os {

std::optional<ProgramCommand> findSoundSettings(SoundSettingsPage page, const ProgramLookup& lookup) {
    // pavucontrol's tabs: 3 output devices, 4 input devices.
    const std::string pavucontrolTab = page == SoundSettingsPage::inputDevices ? "--tab=4" : "--tab=3";
    // The page only changes pavucontrol's tab; gnome-control-center gets the same argument for
    // either page.
    const ProgramCommand candidates[] = {{"pavucontrol", {pavucontrolTab}}, {"gnome-control-center", {"sound"}}};
    for (const ProgramCommand& candidate : candidates) {
        if (auto program = lookup(candidate.program.string())) {
            return ProgramCommand{std::move(*program), candidate.arguments};
        }
    }
    return std::nullopt;
}

std::optional<ProgramCommand> findSoundSettings(SoundSettingsPage page) {
    return findSoundSettings(page, [](const std::string& name) { return findProgram(name); });
}

} // namespace quavermint::os
