#pragma once

#include "app/tray/state/AppState.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The popup panel's four rows of capture status (state, rate, channels, frames) and the service's
// last error under them, whole, on as many lines as it takes (the section grows for it). Fed by the
// panel on the message thread with the AppState lock held; it never writes the state.
class StatusSection final : public juce::Component {
public:
    static constexpr int kHeight = 120; // with no error, or an error on one line

    StatusSection();

    // The height that shows the rows and the whole error at `width`.
    int preferredHeight(int width) const;

    // Refreshes the four values and the error line, repaints.
    void updateFromState(const quavermint::AppState& state);

    // Observers (the panel's tests).
    const juce::Label& statusValue() const { return statusValueLabel; }
    const juce::Label& rateValue() const { return rateValueLabel; }
    const juce::Label& channelsValue() const { return channelsValueLabel; }
    const juce::Label& framesValue() const { return framesValueLabel; }
    const juce::Label& errorLine() const { return errorLabel; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    int errorHeight(int width) const;

    juce::Label statusKeyLabel;
    juce::Label rateKeyLabel;
    juce::Label channelsKeyLabel;
    juce::Label framesKeyLabel;
    juce::Label errorLabel;
    juce::Label statusValueLabel;
    juce::Label rateValueLabel;
    juce::Label channelsValueLabel;
    juce::Label framesValueLabel;
    std::uint32_t captureState = quavermint::kCaptureStateIdle;
};
