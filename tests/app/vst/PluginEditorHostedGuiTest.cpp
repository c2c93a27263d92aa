// The editor of each build, opened by our own VST3 host (tests/app/vst/host) on an X display of the
// test's own with a window manager, in each mode: the host logs the editor's opening and closing
// and unloads the plug-in cleanly, and a screenshot of the screen shows its face. QM_EDITOR_SNAPSHOT_DIR keeps the screenshots for a look.
#include "app/daemon/SimCaptureService.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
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
using quavermint::test::eventually;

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

// --- Keyboard and the first run, as a user meets them in a host's window -----------------------

// The bounding box of the pixels of `colour` inside `area` of a screenshot, counting only lines
// where at least `minRun` of them stand side by side (a filled shape, not a stray antialiased
// pixel); empty when none.
juce::Rectangle<int> boxOf(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                           int minRun = 1) {
    juce::Rectangle<int> box;
    bool any = false;
    for (int y = area.getY(); y < area.getBottom() && y < image.getHeight(); ++y) {
        int run = 0;
        for (int x = area.getX(); x < area.getRight() && x < image.getWidth(); ++x) {
            run = near(image.getPixelAt(x, y), colour, 1) ? run + 1 : 0;
            if (run >= minRun) {
                const juce::Rectangle<int> found(x - run + 1, y, run, 1);
                box = any ? box.getUnion(found) : found;
                any = true;
            }
        }
    }
    return box;
}

std::vector<fs::path> wavFilesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".wav") {
            found.push_back(entry.path());
        }
    }
    return found;
}

std::string namesIn(const fs::path& folder) {
    std::string names;
    for (const auto& file : wavFilesIn(folder)) {
        names += file.filename().string() + " ";
    }
    return names;
}

// The editor of a prepared instance in our host's window, fed by the real capture service on the
// simulated sound server, driven with the X server's own pointer and keyboard (xdotool).
class HostedEditorSession {
public:
    explicit HostedEditorSession(const char* modeWord)
        : service({{"clock", "realtime"},
                   {"devices", {quavermint::test::scenario::output("sim.speakers", 48000.0)}},
                   {"processes", {quavermint::test::scenario::player(987654, "com.example.tone", 440.0, 0.25)}}}) {
        if (modeWord != nullptr) {
            std::ofstream(service.appSupport() / ".vst-capture-mode") << modeWord;
        }
    }

    bool start(const std::vector<std::string>& hostArgs) {
        if (!service.start()) {
            return false;
        }
        ChildProcess::Options options = service.sandbox.programOptions(QM_VST3_TEST_HOST);
        options.args = hostArgs;
        options.env.push_back({"DISPLAY", display.name()});
        options.unsetEnv.push_back("WAYLAND_DISPLAY");
        options.pipeStdin = true;
        options.pipeStdout = true;
        host = std::make_unique<ChildProcess>(std::move(options));
        const auto ready = host->readLine(std::chrono::seconds(60));
        if (!ready.has_value() || ready->rfind("ready ", 0) != 0) {
            return false;
        }
        std::istringstream words(ready->substr(6));
        int x = 0, y = 0, w = 0, h = 0;
        words >> x >> y >> w >> h;
        editor = {x, y, w, h};
        return w > 0;
    }

    juce::Image screenshot(const std::string& name) {
        const fs::path file = service.root.path() / (name + ".png");
        display.run({"import", "-window", "root", file.string()});
        if (const char* keep = std::getenv("QM_EDITOR_SNAPSHOT_DIR"); keep != nullptr && *keep != '\0') {
            fs::create_directories(keep);
            fs::copy_file(file, fs::path(keep) / ("hosted-" + name + ".png"), fs::copy_options::overwrite_existing);
        }
        return loadPng(file);
    }

    void click(juce::Point<int> at, int clicks = 1) {
        display.run({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "--repeat",
                     std::to_string(clicks), "--delay", "120", "1"});
    }
    void type(const std::string& text) { display.run({"xdotool", "type", "--delay", "60", text}); }
    void key(const std::string& name) { display.run({"xdotool", "key", name}); }

    int finish() {
        host->writeLine("done");
        return host->waitExit(std::chrono::minutes(1)).value_or(-1);
    }

    fs::path recordings() const { return service.appSupport() / "Recordings"; }
    fs::path staging() const { return recordings() / ".quavermint-tmp"; }
    std::string pluginLog() const {
        std::ifstream in(service.appSupport() / "Logs" / ("quavermint-plugin-" + std::to_string(host->pid()) + ".log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    quavermint::test::SimCaptureService service;
    XvfbDisplay display;
    std::unique_ptr<ChildProcess> host;
    juce::Rectangle<int> editor;
};

constexpr juce::uint32 kRecordRed = 0xfff44336;   // the record button's glyph
constexpr juce::uint32 kSelectedRow = 0xff313134; // the take list's selected row

constexpr juce::uint32 kAccent = 0xff0a84ff;      // the open rename field's outline

// Takes screenshots until `colour` shows inside `area` (the whole screen when empty) in runs of
// `minRun`, and gives its box; empty when it never did. The screen is searched whole because the
// window manager may still place the host's window or the host resize the editor after it first
// showed: the rectangle of the ready line is only where the editor was then. And the editor paints
// what the user did on its next refresh, not before the test's next step.
juce::Rectangle<int> waitForOnScreen(HostedEditorSession& session, const std::string& name, juce::Colour colour,
                                     int minRun, juce::Rectangle<int> area = {}) {
    juce::Rectangle<int> box;
    eventually([&] {
        const juce::Image shot = session.screenshot(name);
        box = boxOf(shot, area.isEmpty() ? shot.getBounds() : area, colour, minRun);
        return !box.isEmpty();
    });
    return box;
}

// Records one take with the record button and waits until it lies in the recordings folder.
void recordOneTake(HostedEditorSession& session, int takesBefore) {
    const juce::Image face = session.screenshot("record-" + std::to_string(takesBefore));
    const auto red = boxOf(face, face.getBounds(), juce::Colour(kRecordRed));
    ASSERT_FALSE(red.isEmpty()) << "no record button on the screen";
    session.click(red.getCentre());
    ASSERT_TRUE(eventually([&] {
        for (const auto& file : wavFilesIn(session.staging())) {
            std::error_code error;
            if (fs::file_size(file, error) > 200'000) { // most of a second of audio
                return true;
            }
        }
        return false;
    })) << "the take did not record";
    session.click(red.getCentre());
    ASSERT_TRUE(eventually([&] { return wavFilesIn(session.recordings()).size() == static_cast<size_t>(takesBefore + 1); }))
        << "the take did not reach the recordings folder";
}

// Typing into the rename field renames the take's file; Return commits, a click elsewhere commits,
// Escape cancels; and Return after a click on Record starts no take.
TEST(PluginEditorKeyboard, TheRenameFieldTakesTypingAndReturnNeverPressesRecord) {
#if QM_SANITIZED_BUILD
    GTEST_SKIP() << "the host loads an unsanitized plug-in only";
#endif
    HostedEditorSession session("record");
    ASSERT_TRUE(session.start({QM_VST3_TEST_HOST, "editor", QM_INSTRUMENT_BUNDLE, "instrument"}));
    recordOneTake(session, 0);
    if (HasFatalFailure()) {
        return;
    }
    session.key("Return"); // Record was clicked last: Return must not start a take

    const auto row = waitForOnScreen(session, "take-listed", juce::Colour(kSelectedRow), 200);
    ASSERT_GT(row.getHeight(), 8) << "no selected take row on the screen";
    // The fill starts at the row's top; the name sits after the play button, on the row's middle.
    const juce::Point<int> name(row.getX() + 7 + 28 + 6 + 12, row.getY() + 17);
    // Keys typed before the field is open go to whichever window had the X input focus before it.
    const auto openField = [&](const std::string& shot) {
        session.click(name, 2);
        return !waitForOnScreen(session, shot, juce::Colour(kAccent), 40, row.expanded(0, 2)).isEmpty();
    };

    ASSERT_TRUE(openField("rename-open")) << "a double click on the name did not open the rename field";
    session.type("Intro");
    session.screenshot("rename-typed");
    session.key("Return");
    EXPECT_TRUE(eventually([&] { return fs::exists(session.recordings() / "Intro.wav"); }))
        << "typing and Return did not rename the take: " << namesIn(session.recordings()) << " row "
        << row.toString() << " in " << session.editor.toString();

    ASSERT_TRUE(openField("rename-again")) << "the rename field did not open again";
    session.type("Outro");
    session.click({row.getCentreX(), row.getY() - 20}); // the list's heading line, beside its title
    EXPECT_TRUE(eventually([&] { return fs::exists(session.recordings() / "Outro.wav"); }))
        << "a click elsewhere did not commit the rename";

    ASSERT_TRUE(openField("rename-third")) << "the rename field did not open a third time";
    session.type("Nope");
    session.key("Escape");
    recordOneTake(session, 1); // done after the Escape: the events came in order
    session.screenshot("renamed");
    EXPECT_TRUE(fs::exists(session.recordings() / "Outro.wav")) << "Escape did not cancel";
    EXPECT_FALSE(fs::exists(session.recordings() / "Nope.wav")) << "Escape committed the rename";
    EXPECT_EQ(wavFilesIn(session.recordings()).size(), 2U) << "Return started a take";
    EXPECT_EQ(session.finish(), 0);
}

// A workstation scans the plug-in (loads it and lets it go) before the user first inserts it: the
// insert's editor must still offer the mode chooser, and only the user's choice writes the mode.
TEST(PluginEditorFirstRun, AFreshScanThenAnInsertShowsTheModeChooser) {
#if QM_SANITIZED_BUILD
    GTEST_SKIP() << "the host loads an unsanitized plug-in only";
#endif
    HostedEditorSession session(nullptr);
    const fs::path modeFile = session.service.appSupport() / ".vst-capture-mode";
    {
        ChildProcess::Options scan = session.service.sandbox.programOptions(QM_VST3_TEST_HOST);
        scan.args = {QM_VST3_TEST_HOST, "describe", QM_INSTRUMENT_BUNDLE, "instrument"};
        scan.unsetEnv.insert(scan.unsetEnv.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
        ChildProcess scanner(std::move(scan));
        ASSERT_EQ(scanner.waitExit(std::chrono::minutes(1)).value_or(-1), 0);
    }
    EXPECT_FALSE(fs::exists(modeFile)) << "the scan chose a mode for the user";

    ASSERT_TRUE(session.start({QM_VST3_TEST_HOST, "editor", QM_INSTRUMENT_BUNDLE, "instrument"}));
    const juce::Image face = session.screenshot("first-run");
    constexpr juce::uint32 kSelectedCard = 0xff16263a; // the chooser's highlighted Record card
    EXPECT_FALSE(boxOf(face, face.getBounds(), juce::Colour(kSelectedCard), 200).isEmpty())
        << "no mode chooser on the screen";
    EXPECT_EQ(session.finish(), 0);
    EXPECT_NE(session.pluginLog().find("PluginEditor: no capture mode chosen yet, offering the mode chooser"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(modeFile)) << "closing without a choice chose nothing";
}

} // namespace
