// The host helpers in a real process: the probe program, copied under a workstation's executable
// name, is named as that workstation, as a plug-in loaded into it would name it.

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

struct ProbeCase {
    const char* executable;
    const char* description;
    const char* name;
    const char* slug;
};

class DawHostProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(DawHostProbe, NamesTheWorkstationByItsExecutable) {
    const ProbeCase& c = GetParam();
    test::TempDir dir;
    const fs::path copy = dir / c.executable;
    fs::copy_file(QM_DAW_HOST_PROBE, copy);
    fs::permissions(copy, fs::perms::owner_all);

    test::ChildProcess::Options options;
    options.args = {copy.string()};
    options.pipeStdout = true;
    test::ChildProcess probe(std::move(options));
    EXPECT_EQ(probe.readLine().value_or("<none>"), c.description) << c.executable;
    EXPECT_EQ(probe.readLine().value_or("<none>"), c.name) << c.executable;
    EXPECT_EQ(probe.readLine().value_or("<none>"), c.slug) << c.executable;
    EXPECT_EQ(probe.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Executables, DawHostProbe, testing::Values(
    ProbeCase{"reaper", "reaper", "REAPER", "record-system-audio-in-reaper"},      // unknown to JUCE on Linux
    ProbeCase{"ardour8", "Ardour", "Ardour", ""},                                  // JUCE's own detection
    ProbeCase{"Waveform13", "Tracktion Waveform", "Waveform", ""},
    ProbeCase{"BitwigStudio", "Bitwig Studio", "Bitwig", "record-system-audio-in-bitwig"},
    ProbeCase{"bitwig-studio", "bitwig-studio", "Bitwig", "record-system-audio-in-bitwig"},
    ProbeCase{"qtractor", "qtractor", "Qtractor", ""},
    ProbeCase{"pluginval", "pluginval", "your DAW", ""}));

} // namespace
} // namespace quavermint
