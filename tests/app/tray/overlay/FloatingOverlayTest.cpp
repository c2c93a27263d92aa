// The floating recorder as a component, without a display: its layout at 360 x 48, its faces
// (idle, recording, offline), the refreshes it skips, its callbacks and the readout on a clock the
// test drives. Each face is checked as a whole by the layout check, and its picture goes to
// QM_SNAPSHOT_DIR when that is set.
#include "app/tray/overlay/FloatingOverlay.h"

#include "support/TempDir.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quavermint {
namespace {

using juce::Rectangle;

// The trailing U+FE0E asks for the plain text form of the symbol rather than the emoji one; the
// button text must match with it included.
const juce::String kRecord = juce::String::fromUTF8("\u23fa\ufe0e");
const juce::String kStop = juce::String::fromUTF8("\u23f9\ufe0e");

class OverlayComponent : public testing::Test {
protected:
    // Declared before the JUCE initialiser, because members are built in order and the environment
    // has to be set before JUCE starts.
    test::ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintLookAndFeel look;
    AppState state;
    // The overlay's clock in milliseconds. The function given to the overlay in SetUp reads this
    // member, so time passes only when a test adds to it.
    juce::uint32 now = 10000;
    std::unique_ptr<FloatingOverlay> overlay;

    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        state.connected = true;
        overlay = std::make_unique<FloatingOverlay>(state, [this] { return now; });
    }
    void TearDown() override
    {
        // The overlay goes first, while its look still exists. The default is then reset because
        // JUCE keeps only a pointer to `look`, which dies with the fixture.
        overlay.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    void refresh() { overlay->updateFromState(state); }
    // `ticks` 100 ms ticks of the overlay's timer.
    void tick(int ticks = 1)
    {
        // The clock moves before the callback, so each tick sees 100 ms more than the last.
        for (int i = 0; i < ticks; ++i) {
            now += 100;
            overlay->timerCallback();
        }
    }
    juce::Colour buttonColour() { return overlay->recordButtonForTest().findColour(juce::TextButton::buttonColourId); }

    // Checks the layout in every run, but writes the picture only when the folder is set. At scale
    // 2 the 360 x 48 strip becomes 720 x 96 pixels.
    void keep(const char* name)
    {
        EXPECT_TRUE(test::faceFits(name, *overlay));
        if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
            juce::Image shot = overlay->createComponentSnapshot(overlay->getLocalBounds(), true, 2.0f);
            juce::Image onDesk(juce::Image::ARGB, shot.getWidth(), shot.getHeight(), true);
            {
                juce::Graphics g(onDesk);
                g.fillAll(juce::Colour(0xff6a7b8c)); // a desktop behind the strip
                g.drawImageAt(shot, 0, 0);
            }
            juce::File file(juce::String(dir) + "/" + name);
            // The output stream would append to a file left by an earlier run.
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(onDesk, out);
        }
    }
};

TEST_F(OverlayComponent, LaysOutTheIdleStripAt360By48)
{
    refresh();
    EXPECT_EQ(overlay->getBounds(), Rectangle<int>(0, 0, 360, 48));
    EXPECT_EQ(overlay->closeButtonForTest().getBounds(), Rectangle<int>(344, 0, 16, 16));
    EXPECT_EQ(overlay->recordButtonForTest().getBounds(), Rectangle<int>(6, 14, 40, 28));
    EXPECT_FALSE(overlay->discardButtonForTest().isVisible());
    // The columns follow from each other: the record button ends at 46, the meter starts 6 pixels
    // on and ends at 226, and the readout starts 6 pixels after that and ends at 282, where the
    // time begins.
    EXPECT_EQ(overlay->meterForTest().getBounds(), Rectangle<int>(52, 22, 174, 12));
    EXPECT_EQ(overlay->peakLabelForTest().getBounds(), Rectangle<int>(232, 14, 50, 28));
    EXPECT_EQ(overlay->timeLabelForTest().getBounds(), Rectangle<int>(282, 14, 64, 28));
    EXPECT_EQ(overlay->recordButtonForTest().getButtonText(), kRecord);
    EXPECT_EQ(buttonColour(), juce::Colour(0xff0a84ff));
    EXPECT_EQ(overlay->timeLabelForTest().getText(), "Ready") << "no hot key set";
    tick(2);
    keep("overlay-idle.png");
}

TEST_F(OverlayComponent, RecordingShowsTheRedStopTheDiscardButtonAndTheTime)
{
    state.recording = true;
    // The time drops the fraction instead of rounding: 75.9 s shows as 1:15, not 1:16.
    state.elapsedSeconds = 75.9;
    state.levelLeft = 0.5f;
    state.levelRight = 0.3f;
    refresh();
    EXPECT_EQ(overlay->recordButtonForTest().getButtonText(), kStop);
    EXPECT_EQ(buttonColour(), juce::Colour(0xfff44336));
    EXPECT_EQ(overlay->recordButtonForTest().getTooltip(), "Stop recording");
    EXPECT_TRUE(overlay->discardButtonForTest().isVisible());
    EXPECT_EQ(overlay->discardButtonForTest().getBounds(), Rectangle<int>(50, 14, 40, 28));
    // The meter makes room for the discard button: it starts 44 pixels further right and is 44
    // narrower (174 - 130), so its right end stays at 226 and the labels don't move.
    EXPECT_EQ(overlay->meterForTest().getBounds(), Rectangle<int>(96, 22, 130, 12));
    EXPECT_EQ(overlay->timeLabelForTest().getText(), "1:15");
    overlay->setHoveringForTest(true);
    EXPECT_FALSE(overlay->closeButtonForTest().isVisible()) << "no close button while recording, even on hover";
    // The meter has its own timer callback, apart from the overlay's, so it is called here for the
    // picture to show the levels.
    overlay->meterForTest().timerCallback();
    tick();
    // The louder side counts: 20 * log10(0.5) is -6.02, while 0.3 would give about -10.5 dB.
    EXPECT_EQ(overlay->peakLabelForTest().getText(), "-6.0 dB");
    keep("overlay-recording.png");
}

TEST_F(OverlayComponent, OfflineTheButtonIsGreyAndDisabledAndTheLabelsEmpty)
{
    state.levelLeft = 0.5f;
    refresh();
    tick();
    // The readout must hold text first, or finding it empty later would prove nothing. The level
    // stays at 0.5 in the state, so it is the lost connection that empties the label, not silence.
    ASSERT_EQ(overlay->peakLabelForTest().getText(), "-6.0 dB");
    state.connected = false;
    refresh();
    EXPECT_EQ(overlay->recordButtonForTest().getButtonText(), "Offline");
    EXPECT_FALSE(overlay->recordButtonForTest().isEnabled());
    EXPECT_EQ(buttonColour(), juce::Colour(0xff555555));
    EXPECT_TRUE(overlay->timeLabelForTest().getText().isEmpty());
    EXPECT_TRUE(overlay->peakLabelForTest().getText().isEmpty());
    tick(3);
    EXPECT_TRUE(overlay->peakLabelForTest().getText().isEmpty()) << "the readout stays empty offline";
    overlay->setHoveringForTest(true);
    EXPECT_FALSE(overlay->closeButtonForTest().isVisible());
    keep("overlay-offline.png");
}

TEST_F(OverlayComponent, TheCloseButtonShowsOnHoverWhenIdleAndHides)
{
    int hides = 0;
    overlay->onHide = [&] { ++hides; };
    refresh();
    overlay->setHoveringForTest(true);
    EXPECT_TRUE(overlay->closeButtonForTest().isVisible());
    keep("overlay-hover.png");
    // The handler is called directly with a made-up event. One press is enough to hide the
    // overlay; no release is sent.
    overlay->closeButtonForTest().mouseDown(juce::MouseEvent(
        juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
        &overlay->closeButtonForTest(), &overlay->closeButtonForTest(), juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ(hides, 1);
    overlay->setHoveringForTest(false);
    EXPECT_FALSE(overlay->closeButtonForTest().isVisible());
}

TEST_F(OverlayComponent, TheIdleLabelShowsTheHotKeyChord)
{
    state.hotkeyModifiers = 2 | 4; // control, option
    state.hotkeyKey = 'R';
    refresh();
    EXPECT_EQ(overlay->timeLabelForTest().getText(), juce::String("Ctrl+Alt+R"));
    keep("overlay-idle-hotkey.png");
}

TEST_F(OverlayComponent, ButtonsCallWhatTheStateAsksFor)
{
    int starts = 0;
    int stops = 0;
    int discards = 0;
    overlay->onStartRecording = [&] { ++starts; };
    overlay->onStopRecording = [&] { ++stops; };
    overlay->onDiscardRecording = [&] { ++discards; };
    refresh();
    overlay->recordButtonForTest().onClick();
    // Calling onClick directly bypasses the button's visibility. The discard button is hidden when
    // idle, yet its handler can still run, so it must check the state itself.
    overlay->discardButtonForTest().onClick();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(discards, 0) << "nothing to discard when idle";
    state.recording = true;
    refresh();
    overlay->recordButtonForTest().onClick();
    overlay->discardButtonForTest().onClick();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(discards, 1);
}

// `change` is a plain function pointer, so the lambdas in the table can't capture anything and
// work only on the state they are given.
struct SkipCase {
    const char* why;
    void (*change)(AppState&);
    bool refreshes;
};

// OverlayComponent already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class OverlayRefresh : public OverlayComponent, public testing::WithParamInterface<SkipCase> {};

TEST_P(OverlayRefresh, SkipsWhatWouldNotChangeAnything)
{
    state.levelLeft = 0.5f;
    state.levelRight = 0.5f;
    state.elapsedSeconds = 3.2;
    refresh();
    // The first refresh sets what later ones are compared with, so only the difference in the
    // count matters.
    const int before = overlay->fullRefreshCount();
    GetParam().change(state);
    refresh();
    EXPECT_EQ(overlay->fullRefreshCount() - before, GetParam().refreshes ? 1 : 0) << GetParam().why;
}

// The level cases bracket the tolerance: 0.471 / 0.5 = 0.942 is still close enough, 0.46 / 0.5 =
// 0.92 is not. Times are compared by whole second: 3.2 and 3.9 are both 3, while 4.0 is new.
INSTANTIATE_TEST_SUITE_P(Changes, OverlayRefresh, testing::Values(
    SkipCase{"nothing changed", [](AppState&) {}, false},
    SkipCase{"level 5.8 % lower", [](AppState& s) { s.levelLeft = 0.471f; }, false},
    SkipCase{"level 8 % lower", [](AppState& s) { s.levelLeft = 0.46f; }, true},
    SkipCase{"same whole second", [](AppState& s) { s.elapsedSeconds = 3.9; }, false},
    SkipCase{"a new second", [](AppState& s) { s.elapsedSeconds = 4.0; }, true},
    SkipCase{"recording started", [](AppState& s) { s.recording = true; }, true},
    SkipCase{"service gone", [](AppState& s) { s.connected = false; }, true},
    SkipCase{"hot key changed", [](AppState& s) { s.hotkeyKey = 'K'; }, true}));

TEST_F(OverlayComponent, LevelsBothBelowAThousandthAreClose)
{
    state.levelLeft = 0.0009f;
    refresh();
    const int before = overlay->fullRefreshCount();
    // A drop of almost 90 %, far beyond the relative tolerance, is still skipped because both
    // levels lie below 0.001.
    state.levelLeft = 0.0001f;
    refresh();
    EXPECT_EQ(overlay->fullRefreshCount(), before);
}

TEST_F(OverlayComponent, SilenceInATakeTurnsTheReadoutIntoAnOrangeNoSignal)
{
    state.recording = true;
    state.elapsedSeconds = 20.0;
    refresh();
    for (int i = 0; i < 34; ++i) { // 3.4 s of silence; the readout shows every other tick
        tick();
        // The recording's own time advances with the overlay's clock, as it would in a running
        // take.
        state.elapsedSeconds += 0.1;
        overlay->updateFromState(state);
    }
    // The readout changes on every other tick, so one more makes sure it has been updated after
    // the 3.4 s.
    tick();
    auto& peak = overlay->peakLabelForTest();
    EXPECT_EQ(peak.getText(), "No signal");
    EXPECT_EQ(peak.findColour(juce::Label::textColourId), juce::Colour(0xffff9800));
    EXPECT_EQ(peak.getTooltip(), "Recording, but nothing is playing through the capture");
    keep("overlay-no-signal.png");

    // Sound must undo the whole warning: text, colour and tooltip. 0.25 is -12.04 dB, and two
    // ticks include one readout update.
    state.levelLeft = 0.25f;
    overlay->updateFromState(state);
    tick(2);
    EXPECT_EQ(peak.getText(), "-12.0 dB");
    EXPECT_EQ(peak.findColour(juce::Label::textColourId), juce::Colour(0xff888888));
    EXPECT_EQ(peak.getTooltip(), "Peak level (holds the loudest level briefly, then falls)");
}

TEST_F(OverlayComponent, TheTimerStaysOffWhileTheOverlayIsNotOnTheDesktop)
{
    // Visible, but never added to the desktop: visibility alone must not start the timer.
    overlay->setVisible(true);
    EXPECT_FALSE(overlay->isTimerRunning());
}

} // namespace
} // namespace quavermint
