#include "core/util/DawHostNames.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace quavermint::util {
namespace {

struct DawCase {
    const char* why;
    const char* name;
    bool known;
    const char* display;
};

class DawHostName : public testing::TestWithParam<DawCase> {};

TEST_P(DawHostName, RecognisesAndNames) {
    const DawCase& c = GetParam();
    EXPECT_EQ(isKnownDawHost(c.name), c.known) << c.why;
    EXPECT_EQ(friendlyDawName(c.name), c.display) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Table, DawHostName, testing::Values(
    DawCase{"version suffix after Logic Pro", "Logic Pro 10.8", true, "Logic Pro"},
    DawCase{"Logic alone", "Logic", true, "Logic Pro"},
    DawCase{"Live with a version", "Live 11", true, "Ableton Live"},
    DawCase{"lower-case .exe", "reaper.exe", true, "REAPER"},
    DawCase{"64 and a capital .EXE", "reaper64.EXE", true, "REAPER"},
    DawCase{"Linux REAPER executable", "reaper", true, "REAPER"},
    DawCase{"F and L in any case", "fl", true, "FL Studio"},
    DawCase{"fL followed by anything", "fLuidsynth", true, "FL Studio"},
    DawCase{"FL64", "FL64.exe", true, "FL Studio"},
    DawCase{"hosting service with more after it", "AUHostingServiceXPC_arrow", true, ""},
    DawCase{"validation tool", "pluginval", true, ""},
    DawCase{"scanner", "VstPluginScanner", true, ""},
    DawCase{"Cubase13 decided by Cubase", "Cubase13", true, "Cubase"},
    DawCase{"Hindenburg Journalist Pro", "Hindenburg Journalist Pro", true, "Hindenburg"},
    DawCase{"Wavelab spelling", "wavelab 11", true, "WaveLab"},
    DawCase{"Bitwig on Linux", "bitwig-studio", true, "Bitwig Studio"},
    DawCase{"ProTools without blank", "ProTools", true, "Pro Tools"},
    DawCase{"one letter", "L", false, ""},
    DawCase{"empty name", "", false, ""},
    DawCase{".exe alone normalises to nothing", ".exe", false, ""},
    DawCase{"prefix longer than the name", "Logi", false, ""},
    DawCase{"not a host", "firefox", false, ""},
    DawCase{".exe not at the end", "reaper.exe.bak", true, "REAPER"},
    DawCase{"an ordinary application with .exe", "notepad.exe", false, ""}),
    test::caseName<DawCase>);

} // namespace
} // namespace quavermint::util
