// The editor of each build, opened by our own VST3 host (tests/app/vst/host) on an X display of the
// test's own with a window manager, in each mode: the host logs the editor's opening and closing
// and unloads the plug-in cleanly, and a screenshot of the screen shows its face. QM_EDITOR_SNAPSHOT_DIR keeps the screenshots for a look.
#include "support/ChildProcess.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using quavermint::test::ChildProcess;
using quavermint::test::ServiceSandbox;
using quavermint::test::TempDir;
using quavermint::test::XvfbDisplay;

struct HostedEditor {
    const char* bundle;
    const char* build;
    const char* mode; // the mode file's word
};

class PluginEditorHosted : public testing::TestWithParam<HostedEditor> {};

juce::Image loadPng(const fs::path& file) {
    return juce::ImageFileFormat::loadFrom(juce::File(file.string()));
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 8) {
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The editor's face: its dark background in the corner and the blue of a link or button somewhere.
void expectEditorFace(const juce::Image& image, juce::Rectangle<int> editor, const std::string& what) {
    ASSERT_TRUE(image.isValid()) << what;
    EXPECT_TRUE(near(image.getPixelAt(editor.getX() + 4, editor.getY() + 4), juce::Colour(0xff1e1e1e))) << what;
    int blue = 0;
    for (int y = editor.getY(); y < editor.getBottom(); y += 2) {
        for (int x = editor.getX(); x < editor.getRight(); x += 2) {
            const juce::Colour c = image.getPixelAt(x, y);
            blue += c.getBlue() > 200 && c.getRed() < 80 ? 1 : 0;
        }
    }
    EXPECT_GT(blue, 20) << what << ": no blue link or button drawn";
}

TEST_P(PluginEditorHosted, OpensShowsItsFaceAndCloses) {
#if QM_SANITIZED_BUILD
    GTEST_SKIP() << "the host loads an unsanitized plug-in only";
#endif
    const HostedEditor& c = GetParam();
    TempDir folder("qm-vst-editor");
    const ServiceSandbox sandbox(folder.path(), "qm-vsted");
    const fs::path support = folder.path() / "home" / "Library" / "Application Support" / "Quavermint";
    fs::create_directories(support);
    std::ofstream(support / ".vst-capture-mode") << c.mode;

    XvfbDisplay display;
    ChildProcess::Options options = sandbox.programOptions(QM_VST3_TEST_HOST);
    options.args = {QM_VST3_TEST_HOST, "editor", c.bundle, c.build};
    options.env.push_back({"DISPLAY", display.name()});
    options.unsetEnv.push_back("WAYLAND_DISPLAY");
    options.pipeStdin = true;
    options.pipeStdout = true;
    ChildProcess host(std::move(options));

    const auto ready = host.readLine(std::chrono::seconds(60));
    ASSERT_TRUE(ready.has_value() && ready->rfind("ready ", 0) == 0) << "the host did not show the editor";
    std::istringstream words(ready->substr(6));
    int x = 0, y = 0, w = 0, h = 0;
    words >> x >> y >> w >> h;
    ASSERT_GT(w, 0);

    const fs::path screen = folder.path() / "screen.png";
    EXPECT_EQ(display.run({"import", "-window", "root", screen.string()}), 0);
    host.writeLine("shot");
    const auto status = host.waitExit(std::chrono::minutes(1));
    ASSERT_TRUE(status.has_value()) << "the host did not finish";
    EXPECT_EQ(*status, 0) << "the editor check of the " << c.build << " failed (its reasons are above)";

    const juce::Image shot = loadPng(screen);
    expectEditorFace(shot, {x, y, w, h}, "the screenshot");

    if (const char* keep = std::getenv("QM_EDITOR_SNAPSHOT_DIR"); keep != nullptr && *keep != '\0') {
        fs::create_directories(keep);
        fs::copy_file(screen, fs::path(keep) / (std::string("hosted-") + c.build + "-" + c.mode + ".png"),
                      fs::copy_options::overwrite_existing);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, PluginEditorHosted,
                         testing::Values(HostedEditor{QM_INSTRUMENT_BUNDLE, "instrument", "record"},
                                         HostedEditor{QM_INSTRUMENT_BUNDLE, "instrument", "route"},
                                         HostedEditor{QM_EFFECT_BUNDLE, "effect", "record"},
                                         HostedEditor{QM_EFFECT_BUNDLE, "effect", "route"}),
                         [](const testing::TestParamInfo<HostedEditor>& p) {
                             return std::string(p.param.build) + "_" + p.param.mode;
                         });

} // namespace
