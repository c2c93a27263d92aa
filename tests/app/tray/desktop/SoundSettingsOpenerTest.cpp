// The permission dialog's "Open Sound Settings": which command it starts, that it starts it only
// when pressed, and that there is no button to press when no sound settings program is installed.
#include "app/tray/desktop/SoundSettingsOpener.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavermint {
namespace {

os::ProgramLookup installed(std::string program) {
    return [program](const std::string& name) -> std::optional<std::filesystem::path> {
        return name == program ? std::optional<std::filesystem::path>("/usr/bin/" + name) : std::nullopt;
    };
}

TEST(SoundSettingsOpener, StartsTheInstalledProgramOnItsOutputDevicesWhenPressed) {
    std::vector<os::ProgramCommand> launched;
    const auto open = soundSettingsOpener(installed("gnome-control-center"),
                                          [&](const os::ProgramCommand& command) { launched.push_back(command); });
    ASSERT_TRUE(open);
    EXPECT_TRUE(launched.empty()) << "nothing starts before the button is pressed";
    open();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (os::ProgramCommand{"/usr/bin/gnome-control-center", {"sound"}}));
}

TEST(SoundSettingsOpener, NoneWithoutASoundSettingsProgram) {
    bool launched = false;
    const auto open = soundSettingsOpener(installed("xdg-open"), [&](const os::ProgramCommand&) { launched = true; });
    EXPECT_FALSE(open) << "the dialog hides its button";
    EXPECT_FALSE(launched);
}

} // namespace
} // namespace quavermint
