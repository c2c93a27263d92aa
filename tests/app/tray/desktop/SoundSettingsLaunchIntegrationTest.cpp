// The permission dialog's launcher with a real program: the command starts from its argument
// vector, on a thread of its own, with no shell between.
#include "app/tray/desktop/SoundSettingsOpener.h"

#include "platform/os/DetachedProgram.h"

#include "support/Eventually.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

TEST(SoundSettingsLaunch, StartsTheCommandFromItsArgumentVector) {
    const auto touch = os::findProgram("touch");
    ASSERT_TRUE(touch) << "touch is not installed";
    test::TempDir dir;
    // One argument that a shell would split in two and run the second half of.
    const std::filesystem::path made = dir.path() / "a b;touch c";
    launchInBackground(os::ProgramCommand{*touch, {made.string()}});
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(made); }));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a")) << "the argument was split";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "c")) << "a shell ran the argument";
}

} // namespace
} // namespace quavermint
