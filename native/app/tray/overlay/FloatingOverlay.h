#pragma once

// The floating recorder: a 360 x 48 always-on-top strip with a record/stop button, a discard button
// while recording, a stereo level meter, a peak readout and a time (or hot-key) label, and a small
// close button that shows on hover. Dragged by its background. The application creates it, shows
// and hides it, binds its callbacks and calls updateFromState on every change of state with the
// state's lock held. Message thread.
//
// While it is on the desktop and visible a 100 ms timer polls the hover and updates the readout.
// The timer is switched from visibilityChanged as well as parentHierarchyChanged: JUCE does not call
// the latter on removeFromDesktop.

#include "app/tray/levels/LevelMeter.h"
#include "app/tray/overlay/PeakReadout.h"
#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "app/tray/state/AppState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace quavermint {

class FloatingOverlay final : public juce::Component, public juce::Timer {
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 48;
    static constexpr int kHoverPollMs = 100;

    // Bound by the application.
    std::function<void()> onStartRecording;
    std::function<void()> onStopRecording;
    std::function<void()> onDiscardRecording;
    std::function<void()> onHide; // the close button was pressed

    // The look of the two glyph buttons: 18 pt text, and the record, stop and discard glyphs drawn
    // as shapes (the default fonts lack them).
    class IconButtonLookAndFeel final : public QuavermintLookAndFeel {
    public:
        juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
        void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    };

    // The small round close button with a cross.
    class CloseXButton final : public juce::Component, public juce::SettableTooltipClient {
    public:
        std::function<void()> onClick;
        void mouseEnter(const juce::MouseEvent&) override { repaint(); }
        void mouseExit(const juce::MouseEvent&) override { repaint(); }
        void mouseDown(const juce::MouseEvent&) override;
        void paint(juce::Graphics& g) override;
    };

    // `clock` gives the readout's milliseconds (juce::Time::getMillisecondCounter by default).
    explicit FloatingOverlay(AppState& state, std::function<juce::uint32()> clock = {});
    ~FloatingOverlay() override;

    // Call with `AppState::lock` held. Skips everything when nothing shown would change.
    void updateFromState(const AppState& state);
    juce::Point<int> getLastPosition() const { return getPosition(); }
    // Shows the close button exactly while hovering, connected and not recording.
    void updateCloseButtonVisibility();

    // Observers for the application and the tests.
    juce::TextButton& recordButtonForTest() { return recordButton; }
    juce::TextButton& discardButtonForTest() { return discardButton; }
    CloseXButton& closeButtonForTest() { return closeButton; }
    juce::Label& timeLabelForTest() { return timeLabel; }
    juce::Label& peakLabelForTest() { return peakLabel; }
    LevelMeter& meterForTest() { return meter; }
    int fullRefreshCount() const { return fullRefreshes; }
    void setHoveringForTest(bool on);

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void parentHierarchyChanged() override { syncHoverTimer(); }
    void visibilityChanged() override { syncHoverTimer(); }
    void paint(juce::Graphics& g) override;
    void resized() override;
    // One 100 ms tick: the hover, then the peak readout.
    void timerCallback() override;

private:
    struct Shown {
        bool recording = false;
        bool connected = false;
        float levelLeft = 0.0f;
        float levelRight = 0.0f;
        int seconds = -1;
        unsigned hotkeyModifiers = 0;
        int hotkeyKey = 0;
    };

    void syncHoverTimer();
    void updatePeakReadout();
    bool sameAsShown() const;
    void showIdleOrRecording();

    std::function<juce::uint32()> clock;
    std::unique_ptr<IconButtonLookAndFeel> iconButtonLookAndFeel;
    CloseXButton closeButton;
    juce::TextButton recordButton;
    juce::TextButton discardButton;
    juce::Label timeLabel;
    juce::Label peakLabel;
    LevelMeter meter;
    PeakReadout readout;
    bool hovering = false;

    // Current values from the state, and those of the last full refresh.
    bool recording = false;
    bool connected = false;
    float levelLeft = 0.0f;
    float levelRight = 0.0f;
    double elapsedSeconds = 0.0;
    unsigned hotkeyModifiers = 0;
    int hotkeyKey = 0;
    Shown shown;
    bool hasShown = false;
    int fullRefreshes = 0;

    juce::Point<int> dragOffset;
};

} // namespace quavermint
