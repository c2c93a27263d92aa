// Every face of the popup panel drawn in-process, probed at a few points per section and checked
// as a whole by the layout check; with QUAVERMINT_SNAPSHOT_DIR set, each face is also kept as a PNG
// file to look at.
#include "PanelFixture.h"
#include "support/TempDir.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quavermint::test {
namespace {

// The colours the probes expect, written out here as opaque ARGB values so that a changed colour
// in the panel makes a test fail.
const juce::Colour kBackground(0xff1e1e1e);
const juce::Colour kLine(0xff3a3a3a);
const juce::Colour kBlue(0xff0a84ff);
const juce::Colour kRed(0xfff44336);
const juce::Colour kOrange(0xffff9800);

// Whether some pixel of `area` is close to `colour` (text is anti-aliased: its strokes' cores
// carry the colour).
bool anyPixelNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 40) {
    // getBottom and getRight lie one past the last pixel, hence the strict comparisons.
    for (int y = area.getY(); y < area.getBottom(); ++y) {
        for (int x = area.getX(); x < area.getRight(); ++x) {
            if (near(image.getPixelAt(x, y), colour, tolerance)) {
                return true;
            }
        }
    }
    return false;
}

// Whether some pixel of `area` is brighter than the panel's background by `margin` (a small glyph).
bool anyPixelBrighter(const juce::Image& image, juce::Rectangle<int> area, int margin) {
    for (int y = area.getY(); y < area.getBottom(); ++y) {
        for (int x = area.getX(); x < area.getRight(); ++x) {
            // Green alone stands for brightness, which is enough for greys, whose channels are
            // equal. The background's green is 0x1e = 30, so a margin of 40 asks for more than 70.
            if (image.getPixelAt(x, y).getGreen() > kBackground.getGreen() + margin) {
                return true;
            }
        }
    }
    return false;
}

// Each test fills the state, calls face to draw it, and probes the returned image. State set after
// face has no effect on that image.
class PanelFaces : public PanelTest {
protected:
    // Refreshes, draws, keeps the picture and runs the layout check, in that order. Tests that
    // drop the returned image still get the layout check, which is then their whole assertion.
    juce::Image face(const char* name) {
        refresh();
        auto image = snapshot(*panel);
        keepSnapshot(image, name);
        EXPECT_TRUE(faceFits(name, *panel));
        return image;
    }

    // The frame every closed face shares: background, border, header line, the footer's dot.
    void expectFrame(const juce::Image& image) {
        // Faces differ in height, so the border is probed halfway down and the footer is measured
        // from the bottom edge.
        const int h = image.getHeight();
        EXPECT_TRUE(near(image.getPixelAt(4, 36), kBackground));
        EXPECT_TRUE(near(image.getPixelAt(0, h / 2), kLine, 10)) << "the border";
        EXPECT_TRUE(near(image.getPixelAt(150, 40), kLine, 10)) << "the header line";
        EXPECT_TRUE(near(image.getPixelAt(4, 40), kBackground)) << "the line starts at x 8";
        EXPECT_TRUE(anyPixelNear(image, {8, 8, 110, 24}, juce::Colour(0xffe0e0e0))) << "the title";
        EXPECT_TRUE(anyPixelNear(image, {12, h - 52, 170, 18}, kBlue)) << "the support link";
        EXPECT_TRUE(anyPixelBrighter(image, {183, h - 52, 12, 18}, 40)) << "the dot between the links";
    }

    // The two sample rates differ on purpose, so the rate row has to fit its longer text with the
    // device's rate. The exclusion count and host make the control section show its notes.
    void connect() {
        state.connected = true;
        state.captureState = kCaptureStateCapturing;
        state.ringSampleRate = 48000;
        state.sampleRate = 44100;
        state.channels = 2;
        state.framesCaptured = 2'500'000;
        state.hotkeyModifiers = 6;
        state.hotkeyKey = 'R';
        state.excludedPidCount = 2;
        state.excludedHost = "Reaper";
    }

    // Connected, a minute and 23 seconds into a take of 15 MB.
    void recording() {
        connect();
        state.recording = true;
        state.elapsedSeconds = 83;
        state.fileSizeBytes = 15'000'000;
    }
};

TEST_F(PanelFaces, ServiceDown) {
    const auto image = face("panel-service-down");
    expectFrame(image);
    EXPECT_TRUE(anyPixelNear(image, {12, 70, 276, 24}, kOrange)) << "Daemon Not Running";
    EXPECT_TRUE(anyPixelNear(image, {228, 8, 60, 24}, kRed)) << "Offline";
    // The button's corner is at (80, 155), so this pixel lies 4 right and 3 down of it: on the
    // fill, left of the centred text.
    EXPECT_TRUE(near(image.getPixelAt(84, 158), juce::Colour(0xff2a2a2a), 10)) << "the Start Daemon button";
    EXPECT_TRUE(anyPixelNear(image, {80, 155, 140, 28}, juce::Colour(0xffe0e0e0))) << "its text";
}

TEST_F(PanelFaces, ServiceDownWithTheUpdateBanner) {
    // Has to be set before face, whose refresh brings the banner in.
    updateAvailable = true;
    const auto image = face("panel-service-down-banner");
    expectFrame(image);
    // The face without the banner is 290 high, and the banner adds 46.
    EXPECT_EQ(image.getHeight(), 336);
    // The sum is x 213, and y 72 lies within the banner, which spans 46 to 86.
    EXPECT_TRUE(near(image.getPixelAt(12 + 250 - 55 + 6, 72), kBlue, 30))
        << "the Install pill";
    EXPECT_TRUE(anyPixelNear(image, {12 + 13, 62, 9, 9}, kBlue, 20)) << "the banner's dot";
    // Without the banner the notice is at y 70; 70 + 46 = 116.
    EXPECT_TRUE(anyPixelNear(image, {12, 116, 276, 24}, kOrange)) << "the notice moved down by the banner";
}

TEST_F(PanelFaces, Connected) {
    connect();
    const auto take = juce::File(juce::String(home.path().string())).getChildFile("Quavermint take.wav");
    // The temporary stream is closed at the end of this statement, so the file exists on disk
    // before face refreshes the panel with it.
    std::ofstream(take.getFullPathName().toStdString()) << "RIFF";
    state.lastRecordingFile = take;
    const auto image = face("panel-connected");
    expectFrame(image);
    auto& status = panel->getStatusSection();
    auto& control = panel->getControlSection();
    auto& record = panel->getRecordSection();
    EXPECT_TRUE(anyPixelNear(image, {228, 8, 60, 24}, kBlue)) << "Connected";
    // A label's bounds are relative to its section, while the image is the whole panel, so the
    // section's position is added.
    EXPECT_TRUE(anyPixelNear(image, status.statusValue().getBounds() + status.getPosition(), kBlue)) << "Capturing";
    // The switch takes the last 44 pixels of the row, from x 244 to 288. It is probed near its
    // left end when on, at x 249, and further right when off, at x 274.
    EXPECT_TRUE(near(image.getPixelAt(12 + 276 - 44 + 5, control.getY() + 13), kBlue)) << "protection on";
    EXPECT_TRUE(anyPixelNear(image, control.excludeText().getBounds() + control.getPosition(), juce::Colour(0xff8e8e93), 30))
        << "the exclusion note";
    EXPECT_TRUE(near(image.getPixelAt(20, record.getY() + 13), juce::Colour(0xff2a2a2a), 10)) << "Record to File";
    EXPECT_TRUE(anyPixelNear(image, record.reveal().getBounds() + record.getPosition(), kBlue)) << "Show in Folder";
}

TEST_F(PanelFaces, ConnectedWithAnError) {
    connect();
    state.captureState = kCaptureStateError;
    state.lastError = "The output device went away";
    state.feedbackProtection = false;
    const auto image = face("panel-connected-error");
    auto& status = panel->getStatusSection();
    auto& control = panel->getControlSection();
    EXPECT_TRUE(anyPixelNear(image, status.statusValue().getBounds() + status.getPosition(), kRed)) << "Error";
    EXPECT_TRUE(anyPixelNear(image, status.errorLine().getBounds() + status.getPosition(), kOrange)) << "the error line";
    EXPECT_TRUE(near(image.getPixelAt(12 + 276 - 44 + 30, control.getY() + 13), juce::Colour(0xff555555)))
        << "protection off";
}

// The service's own words for a capture that stopped, as long as its status field carries.
TEST_F(PanelFaces, ConnectedWithTheServicesLongestError) {
    connect();
    state.captureState = kCaptureStateError;
    state.lastError = juce::String("Recording stopped: the microphone was disconnected. Your recording up to that "
                                   "point has been saved.");
    // No pixels are probed here: the long text is judged by the layout check inside face.
    face("panel-connected-long-error");
}

TEST_F(PanelFaces, ConnectedWithTheUpdateBanner) {
    connect();
    updateAvailable = true;
    face("panel-connected-banner");
}

TEST_F(PanelFaces, RecordingWithTheUpdateBanner) {
    recording();
    updateAvailable = true;
    face("panel-recording-banner");
}

TEST_F(PanelFaces, Recording) {
    recording();
    const auto image = face("panel-recording");
    expectFrame(image);
    auto& record = panel->getRecordSection();
    // JUCE's V4 look draws the background of a button without focus at 0.9 of its saturation, so
    // plain kRed would not be the exact colour to expect.
    const auto red = kRed.withMultipliedSaturation(0.9f);
    // The two probes are 90 pixels apart, at x 278 and x 188, each inside its own button and near
    // the right end, away from the text.
    EXPECT_TRUE(near(image.getPixelAt(12 + 276 - 10, record.getY() + 40), red, 12)) << "Stop";
    EXPECT_TRUE(near(image.getPixelAt(12 + 276 - 90 - 10, record.getY() + 40), red, 12)) << "Discard";
    EXPECT_TRUE(anyPixelNear(image, record.badge().getBounds() + record.getPosition(), kRed)) << "REC";
    EXPECT_TRUE(near(image.getPixelAt(12 + 150, record.getY() + 11), juce::Colour(0xff333333), 12)) << "the meter";
}

TEST_F(PanelFaces, Picker) {
    connect();
    refreshPanel(*panel, state);
    panel->setPickerOpen(true);
    // The list of apps arrives through the message loop after the picker opens. Drawing before it
    // is there would check an empty list, so the test stops if it never comes.
    ASSERT_TRUE(runMessagesUntil([&] { return panel->getPicker().state().apps.size() == 1; }));
    const auto image = face("panel-picker");
    EXPECT_EQ(image.getWidth(), 600);
    EXPECT_EQ(image.getHeight(), 640);
    // No offset is added as for the sections, because the picker fills the panel from (0, 0).
    const auto done = panel->getPicker().getDoneButton().getBounds();
    EXPECT_TRUE(anyPixelNear(image, done, kBlue, 20)) << "Done";
    // The picker may have text of the title's colour in the same corner, so the colour alone is no
    // failure; it counts only together with a status section that is still visible.
    EXPECT_FALSE(anyPixelNear(image, {8, 8, 110, 24}, juce::Colour(0xffe0e0e0), 4) &&
                 panel->getStatusSection().isVisible())
        << "the capture view is gone";
    // Closes the picker and lets the messages this posts run while the panel still exists.
    panel->setPickerOpen(false);
    runPostedMessages();
}

} // namespace
} // namespace quavermint::test
