// A real drag on an X server (Xvfb with openbox): xdotool presses on the editor's drag chip and
// moves onto a drop target program of our own, which fetches the dropped list and prints the
// paths it decoded. The take's name has blanks and non-ASCII letters; the verdict reaches the
// caller for an accepted drop, a refusing target, Escape and a release over nothing.
#include "app/vst/dragout/TakeFileDrag.h"
#include "app/vst/editor/DragOutChip.h"

#include "support/ChildProcess.h"
#include "support/MessageLoop.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

// gtest and JUCE before Xlib, whose macros (None, Bool, ...) clash with their names.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quavermint {
namespace {

// The target covers 700 to 1000 across and 100 to 400 down, clear of the chip, which ends at 400
// across.
constexpr int kTargetX = 700;
constexpr int kTargetY = 100;
constexpr int kTargetSize = 300;

// The drop target program, with its output lines gathered by a thread of their own.
class DropTarget final {
public:
    DropTarget(const std::string& display, bool accept)
        : process_({{QM_XDND_DROP_TARGET, std::to_string(kTargetX), std::to_string(kTargetY),
                     std::to_string(kTargetSize), std::to_string(kTargetSize), accept ? "accept" : "refuse"},
                    {{"DISPLAY", display}},
                    {},
                    false,
                    true}) {
        // Started in the body and not in the initialiser list: reader_ is declared before mutex_
        // and lines_, so a thread started there could use them before they are constructed.
        reader_ = std::thread([this] {
            // The 60 seconds apply to each line; the first call that yields no line ends the
            // thread.
            while (auto line = process_.readLine(std::chrono::seconds(60))) {
                const std::lock_guard lock(mutex_);
                lines_.push_back(*line);
            }
        });
    }
    // The kill comes first because the reader may be blocked waiting for a line, and join() would
    // then wait with it. The join has to come before the members go, since the thread uses them
    // and destroying a joinable std::thread terminates the program.
    ~DropTarget() {
        process_.signal(SIGKILL);
        reader_.join();
    }

    // Matches whole lines, not parts of them.
    bool has(const std::string& line) const {
        const std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    // Returns a copy taken under the lock, because the reader may append at any moment.
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    test::ChildProcess process_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Asks the X server over a connection of its own whether the component's window is mapped together
// with its ancestors. The component's own visible flag does not tell that, and a press sent before
// the window is up would miss it.
bool isViewable(const std::string& displayName, juce::Component& component) {
    auto* peer = component.getPeer();
    Display* display = XOpenDisplay(displayName.c_str());
    if (peer == nullptr || display == nullptr) {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
        return false;
    }
    XWindowAttributes attributes{};
    const bool viewable =
        XGetWindowAttributes(display, reinterpret_cast<Window>(peer->getNativeHandle()), &attributes) != 0 &&
        attributes.map_state == IsViewable;
    XCloseDisplay(display);
    return viewable;
}

// What the user does once the drag has begun.
enum class Ending { releaseOverTarget, escapeOverTarget, releaseOverNothing };

struct DragCase {
    const char* name;
    bool targetAccepts;
    Ending ending;
    bool expectedDropped;
    const char* targetsLastLine;
};

class TakeFileDragOnX : public testing::TestWithParam<DragCase> {
protected:
    // The X server is shared by all the cases: the first SetUp() starts it and it is stopped here,
    // after the last one.
    static void TearDownTestSuite() { display.reset(); }

    void SetUp() override {
        if (!display) {
            ASSERT_NO_THROW(display = std::make_unique<test::XvfbDisplay>());
        }
        // DISPLAY has to be set before JUCE starts, as JUCE connects to the display named there.
        // TearDown() undoes the two in reverse order.
        displayEnv = std::make_unique<test::ScopedEnv>("DISPLAY", display->name().c_str());
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        take = folder / "Take 1 – Grüße.wav";
        // Four bytes are enough, since a drag hands over the path and not the content.
        std::ofstream(take) << "RIFF";
    }
    void TearDown() override {
        // The display outlives the case, so a button still held down would carry over into the
        // next one.
        display->run({"xdotool", "mouseup", "1"}); // a button Escape left down
        test::runPostedMessages();
        juce.reset();
        displayEnv.reset();
    }

    // A failed ASSERT returns from this helper alone; the calling test is marked as failed but
    // runs on.
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(display->run(args), 0);
    }

    static inline std::unique_ptr<test::XvfbDisplay> display;
    std::unique_ptr<test::ScopedEnv> displayEnv;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    test::TempDir folder{"qm-dragout"};
    std::filesystem::path take;
};

TEST_P(TakeFileDragOnX, TheDropTargetGetsTheTakeAndTheCallerItsVerdict) {
    const DragCase& c = GetParam();
    DropTarget target(display->name(), c.targetAccepts);
    // The target must have announced itself before the pointer moves, or the drag could pass over
    // a window that is not there yet.
    ASSERT_TRUE(test::runMessagesUntil([&] { return target.has("ready"); }));

    DragOutChip chip;
    int dragCalls = 0;
    bool started = false;
    std::optional<bool> dropped;
    const juce::File file(juce::CharPointer_UTF8(take.c_str()));
    chip.onDrag = [&](juce::Component& from) {
        // The chip may report more than one drag movement for a press; the first starts the drag,
        // and the rest are just counted for the failure message.
        if (dragCalls++ == 0) {
            started = beginTakeFileDrag(from, file, [&](bool accepted) { dropped = accepted; });
        }
    };
    chip.setBounds(100, 100, 300, 60);
    chip.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    chip.setVisible(true);
    ASSERT_TRUE(test::runMessagesUntil([&] { return isViewable(display->name(), chip); }));

    // The chip's centre is at 250, 130 if the window stays where it was put. The position is asked
    // for and not assumed, and the move by 12 and 6 pixels stays inside the chip.
    const auto press = chip.getScreenBounds().getCentre();
    xdotool({"mousemove", std::to_string(press.x), std::to_string(press.y), "mousedown", "1", "mousemove",
             std::to_string(press.x + 12), std::to_string(press.y + 6)});
    ASSERT_TRUE(test::runMessagesUntil([&] { return started; })) << "drag calls: " << dragCalls;

    if (c.ending == Ending::releaseOverNothing) {
        // Outside both the chip and the target.
        xdotool({"mousemove", "400", "500", "mouseup", "1"});
    } else {
        xdotool({"mousemove", std::to_string(kTargetX + 100), std::to_string(kTargetY + 100)});
        const std::string status = c.targetAccepts ? "status accept" : "status refuse";
        // The target's answer has to be in before the button or Escape follows, so that each case
        // ends in a known state and not in a race with the status message.
        ASSERT_TRUE(test::runMessagesUntil([&] { return target.has(status); }));
        if (c.ending == Ending::escapeOverTarget) {
            xdotool({"key", "Escape"});
        } else {
            xdotool({"mouseup", "1"});
        }
    }
    // The verdict arrives through the message loop, after beginTakeFileDrag() has returned.
    ASSERT_TRUE(test::runMessagesUntil([&] { return dropped.has_value(); }));
    EXPECT_EQ(*dropped, c.expectedDropped);

    // A case without a last line expects that the target was never entered, so its output still
    // consists of the ready line.
    if (std::string(c.targetsLastLine).empty()) {
        EXPECT_TRUE(target.lines() == std::vector<std::string>{"ready"});
    } else {
        // The target is another process and its output passes through the reader thread, so its
        // last line can come in after the verdict.
        ASSERT_TRUE(test::runMessagesUntil([&] { return target.has(c.targetsLastLine); }));
    }
    if (c.expectedDropped) {
        // Blanks and every byte of the non-ASCII letters travel percent-encoded.
        const std::string uri = "uri file://" + folder.str() + "/Take%201%20%E2%80%93%20Gr%C3%BC%C3%9Fe.wav";
        // Comparing the whole list also fixes the order and rules out repeated lines. The dash
        // travels as the bytes E2 80 93, and the target's file line shows that they decode back to
        // the original path.
        const std::vector<std::string> expected{"ready", "status accept", uri, "file " + take.string(), "finished"};
        EXPECT_EQ(target.lines(), expected);
    }
}

// The names become part of the test names, where gtest allows letters and digits but no blanks.
INSTANTIATE_TEST_SUITE_P(
    Endings, TakeFileDragOnX,
    testing::Values(DragCase{"AcceptingTarget", true, Ending::releaseOverTarget, true, "finished"},
                    DragCase{"RefusingTarget", false, Ending::releaseOverTarget, false, "leave"},
                    DragCase{"Escape", true, Ending::escapeOverTarget, false, "leave"},
                    DragCase{"ReleaseOverNothing", true, Ending::releaseOverNothing, false, ""}),
    [](const testing::TestParamInfo<DragCase>& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace quavermint
