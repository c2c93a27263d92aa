/*
 * Checks how a process name is recognised as a DAW host and turned into a name for display. One
 * table drives both functions, because the answers are separate: a name can be known and still
 * have nothing to display. Many rows guard the opposite case, ordinary programs whose names merely
 * begin like a host's.
 */
#include "core/util/DawHostNames.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace quavermint::util {
namespace {

// An empty display together with known marks a helper, such as a plug-in scanner or validator.
// Unknown names have an empty display as well, so the display name alone cannot tell the two
// apart.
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

// Case does not matter, and a version may follow with or without a blank, as in "Live 11" and
// "ardour8". Letters that run on into another word break the match: "Logic" is a host but
// "logical-volume-tool" is not, and "fl" and "FL64.exe" are FL Studio while "flac" is not.
// "reaper.exe.bak" still counts through its beginning, although .exe is not at its end. When
// adding a short host name, add a row for an ordinary program that starts with the same letters.
INSTANTIATE_TEST_SUITE_P(Table, DawHostName, testing::Values(
    DawCase{"version suffix after Logic Pro", "Logic Pro 10.8", true, "Logic Pro"},
    DawCase{"Logic alone", "Logic", true, "Logic Pro"},
    DawCase{"Live with a version", "Live 11", true, "Ableton Live"},
    DawCase{"lower-case .exe", "reaper.exe", true, "REAPER"},
    DawCase{"64 and a capital .EXE", "reaper64.EXE", true, "REAPER"},
    DawCase{"Linux REAPER executable", "reaper", true, "REAPER"},
    DawCase{"F and L in any case", "fl", true, "FL Studio"},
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
    DawCase{"an ordinary application with .exe", "notepad.exe", false, ""},
    // Ordinary Linux programs that only begin like a host.
    DawCase{"screenshot tool", "flameshot", false, ""},
    DawCase{"flatpak helper", "flatpak-session-helper", false, ""},
    DawCase{"synthesiser", "fluidsynth", false, ""},
    DawCase{"encoder", "flac", false, ""},
    DawCase{"kernel live patching", "livepatch", false, ""},
    DawCase{"a word that begins with Logic", "logical-volume-tool", false, ""},
    DawCase{"a word that begins with Reason", "reasonable", false, ""},
    DawCase{"FL Studio with a version", "FL Studio 21", true, "FL Studio"},
    // Linux hosts by their executables.
    DawCase{"Ardour with its version", "ardour8", true, "Ardour"},
    DawCase{"Harrison Mixbus", "Mixbus10", true, "Mixbus"},
    DawCase{"Qtractor", "qtractor", true, "Qtractor"},
    DawCase{"LMMS", "lmms", true, "LMMS"},
    DawCase{"Zrythm", "zrythm", true, "Zrythm"},
    DawCase{"Renoise", "renoise", true, "Renoise"},
    DawCase{"Waveform with its version", "Waveform13", true, "Waveform"},
    DawCase{"Rosegarden", "rosegarden", true, "Rosegarden"},
    DawCase{"Carla", "carla", true, "Carla"},
    DawCase{"Carla's plug-in bridge", "carla-bridge-native", true, "Carla"}),
    test::caseName<DawCase>);

} // namespace
} // namespace quavermint::util
