// Which program opens the desktop's sound settings, and on which page, for the programs a desktop
// has installed.
#include "platform/os/SoundSettings.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <map>

namespace quavermint::os {
namespace {

// One desktop: what is installed, the page wanted and the command that should result. An empty
// expected value means there is nothing to open.
struct ChoiceCase {
    const char* why;
    std::map<std::string, std::string> installed; // program name -> where it is
    SoundSettingsPage page;
    std::optional<ProgramCommand> expected;
};

class SoundSettingsChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(SoundSettingsChoice, TakesTheFirstInstalledProgramOnThePageAskedFor) {
    const ChoiceCase& c = GetParam();
    // Answers from the case's map instead of searching the machine, so the result does not depend
    // on what is installed where the test runs. Holding the case by reference is fine because the
    // lookup is used only within this test body.
    const ProgramLookup lookup = [&c](const std::string& name) -> std::optional<std::filesystem::path> {
        const auto found = c.installed.find(name);
        return found == c.installed.end() ? std::nullopt : std::optional<std::filesystem::path>(found->second);
    };
    EXPECT_EQ(findSoundSettings(c.page, lookup), c.expected) << c.why;
}

// In the case with both programs the map sorts gnome-control-center first, so pavucontrol wins by
// the function's own preference and not by the order of the map. Its unusual directory shows that
// the command uses the path the lookup returned. The last case has xdg-open installed, which must
// not be taken as a substitute.
INSTANTIATE_TEST_SUITE_P(Cases, SoundSettingsChoice, testing::Values(
    ChoiceCase{"pavucontrol opens on its output devices",
               {{"pavucontrol", "/usr/bin/pavucontrol"}}, SoundSettingsPage::outputDevices,
               ProgramCommand{"/usr/bin/pavucontrol", {"--tab=3"}}},
    ChoiceCase{"pavucontrol opens on its input devices",
               {{"pavucontrol", "/usr/bin/pavucontrol"}}, SoundSettingsPage::inputDevices,
               ProgramCommand{"/usr/bin/pavucontrol", {"--tab=4"}}},
    ChoiceCase{"GNOME's settings open on their sound panel",
               {{"gnome-control-center", "/usr/bin/gnome-control-center"}}, SoundSettingsPage::outputDevices,
               ProgramCommand{"/usr/bin/gnome-control-center", {"sound"}}},
    ChoiceCase{"with both, pavucontrol, which opens on the exact page",
               {{"gnome-control-center", "/usr/bin/gnome-control-center"}, {"pavucontrol", "/opt/pa/pavucontrol"}},
               SoundSettingsPage::inputDevices, ProgramCommand{"/opt/pa/pavucontrol", {"--tab=4"}}},
    ChoiceCase{"neither installed: nothing to open", {{"xdg-open", "/usr/bin/xdg-open"}},
               SoundSettingsPage::outputDevices, std::nullopt}), test::caseName<ChoiceCase>);

} // namespace
} // namespace quavermint::os
