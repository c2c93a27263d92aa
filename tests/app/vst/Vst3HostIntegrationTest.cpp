// Both built bundles, loaded by our own VST3 host (tests/app/vst/host) as a workstation loads them:
// one host process per check, so a crash in the plug-in fails the check instead of the test
// program. Each run gets a fresh HOME and no display.
#include "support/ChildProcess.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using quavermint::test::ChildProcess;
using quavermint::test::ServiceSandbox;
using quavermint::test::TempDir;

// One run of the host. The three texts are passed to it as arguments in this order; check and
// build also make up the case's name.
struct HostedCheck {
    const char* check;
    const char* bundle;
    const char* build;
};

class HostedPlugin : public testing::TestWithParam<HostedCheck> {};

// The verdict is the host's exit status: 0 is a pass, and anything else, or no exit within two
// minutes, fails the case.
TEST_P(HostedPlugin, PassesInOurHost) {
    const HostedCheck& c = GetParam();
    TempDir folder("qm-vst-host");
    // The plug-in's service link looks for a service of this sandbox only, never the user's.
    const ServiceSandbox sandbox(folder.path(), "qm-vst");
    ChildProcess::Options options = sandbox.programOptions(QM_VST3_TEST_HOST);
    // The first argument is the program itself, as in any argv, so the host finds the check, the
    // bundle and the build at 1 to 3.
    options.args = {QM_VST3_TEST_HOST, c.check, c.bundle, c.build};
    // Appended, not assigned, so that whatever the sandbox already removes from the environment
    // stays removed.
    options.unsetEnv.insert(options.unsetEnv.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
    ChildProcess host(std::move(options));
    const auto status = host.waitExit(std::chrono::minutes(2));
    // Has to be an ASSERT, because the next line reads the status, which is empty after a timeout.
    ASSERT_TRUE(status.has_value()) << "the host did not finish";
    EXPECT_EQ(*status, 0) << c.check << " of the " << c.build << " failed (its reasons are above)";
}

// Gives names such as instrument_describe. GoogleTest needs them unique and made of letters,
// digits and underscores, so a new check's or build's text must keep to that.
std::string caseName(const testing::TestParamInfo<HostedCheck>& info) {
    return std::string(info.param.build) + "_" + info.param.check;
}

// Five checks for each of the two bundles, so ten host processes. A new check needs a line for
// both.
INSTANTIATE_TEST_SUITE_P(Bundles, HostedPlugin,
                         testing::Values(HostedCheck{"describe", QM_INSTRUMENT_BUNDLE, "instrument"},
                                         HostedCheck{"describe", QM_EFFECT_BUNDLE, "effect"},
                                         HostedCheck{"process", QM_INSTRUMENT_BUNDLE, "instrument"},
                                         HostedCheck{"process", QM_EFFECT_BUNDLE, "effect"},
                                         HostedCheck{"state", QM_INSTRUMENT_BUNDLE, "instrument"},
                                         HostedCheck{"state", QM_EFFECT_BUNDLE, "effect"},
                                         HostedCheck{"states", QM_INSTRUMENT_BUNDLE, "instrument"},
                                         HostedCheck{"states", QM_EFFECT_BUNDLE, "effect"},
                                         HostedCheck{"lifecycle", QM_INSTRUMENT_BUNDLE, "instrument"},
                                         HostedCheck{"lifecycle", QM_EFFECT_BUNDLE, "effect"}),
                         caseName);

TEST(HostedPluginBundle, HasTheLayoutHostsScan) {
    for (const auto& [bundle, name] : {std::pair{QM_INSTRUMENT_BUNDLE, "Quavermint Capture"},
                                       std::pair{QM_EFFECT_BUNDLE, "Quavermint Capture FX"}}) {
        // Resolves links and dots in the configured path, so the folder's real name is compared.
        const std::filesystem::path root = std::filesystem::weakly_canonical(bundle);
        EXPECT_EQ(root.filename(), std::string(name) + ".vst3");
        // For the instrument this is Contents/x86_64-linux/Quavermint Capture.so: the library must
        // bear the bundle's name without .vst3.
        EXPECT_TRUE(std::filesystem::is_regular_file(root / "Contents" / "x86_64-linux" / (std::string(name) + ".so")))
            << root;
    }
}

// Ardour's own scanner, where Ardour is installed: it loads each bundle and indexes its class.
TEST(ArdourScan, IndexesBothBundles) {
    const std::string scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
    if (!std::filesystem::exists(scanner)) {
        GTEST_SKIP() << "Ardour 7 is not installed";
    }
#if QM_SANITIZED_BUILD
    // The skip returns from the test here, so in such a build the rest is compiled but not run.
    GTEST_SKIP() << "a sanitized plug-in loads only into a host built with the same sanitizer";
#endif
    struct Indexed {
        const char* bundle;
        const char* info;
    };
    // The expected text must appear in the index character for character. It includes the version,
    // so a new plug-in version has to be entered here too.
    for (const Indexed& bundle :
         {Indexed{QM_INSTRUMENT_BUNDLE, R"(name="Quavermint Capture" vendor="Quavermint" category="Instrument|Generator" version="1.3.0")"},
          Indexed{QM_EFFECT_BUNDLE, R"(name="Quavermint Capture FX" vendor="Quavermint" category="Fx|Tools" version="1.3.0")"}}) {
        // A new home for each bundle, so an index file found below can only come from this scan.
        TempDir home("qm-ardour-home");
        // The scanner is started directly, so its environment names Ardour's own library folder
        // for it.
        ChildProcess scan({.args = {scanner, "-f", std::filesystem::weakly_canonical(bundle.bundle).string()},
                           .env = {{"HOME", home.str()}, {"LD_LIBRARY_PATH", "/usr/lib/ardour7"}},
                           .unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"}});
        const auto status = scan.waitExit(std::chrono::minutes(1));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << bundle.bundle;

        // Stays empty when the scan leaves no .v3i file; the search below then fails as it should.
        // With several such files the last one visited counts.
        std::string cache;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            if (entry.path().extension() == ".v3i") {
                std::ifstream in(entry.path());
                cache.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        EXPECT_NE(cache.find(bundle.info), std::string::npos) << cache;
    }
}

} // namespace
