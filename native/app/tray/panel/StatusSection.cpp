/*
 * Fills four key and value rows from an AppState snapshot and fits an error text of varying length
 * under them. updateFromState sets the texts and decides whether the error label shows;
 * preferredHeight and resized then read that visibility. The owner therefore has to update first,
 * ask for the height second and set the bounds last.
 */
#include "app/tray/panel/StatusSection.h"

#include "app/tray/panel/PanelLabels.h"
#include "app/tray/panel/TrayTexts.h"

#include <algorithm>

using quavermint::tray::heightForLines;
using quavermint::tray::linesToShowWhole;
using quavermint::tray::styleLabel;
using quavermint::tray::utf8;

namespace {

constexpr int kRowHeight = 22;
// Comes to 94, so an error on one line ends at 94 + 18 = 112, inside the fixed height of 120. The
// section starts to grow when a longer error passes the 26 pixels left there.
constexpr int kErrorTop = 4 * kRowHeight + 4 + 2;
constexpr int kErrorHeight = 18; // one line
constexpr int kMostErrorLines = 4; // the service's error is at most 127 bytes
constexpr juce::uint32 kKeyColour = 0xff888888;
constexpr juce::uint32 kValueColour = 0xffe0e0e0;
const char* const kNone = "\xe2\x80\x94";

} // namespace

StatusSection::StatusSection() {
    const juce::Font keyFont(13.0f);
    styleLabel(statusKeyLabel, "Status", keyFont, kKeyColour, juce::Justification::centredLeft);
    styleLabel(rateKeyLabel, "Rate", keyFont, kKeyColour, juce::Justification::centredLeft);
    styleLabel(channelsKeyLabel, "Channels", keyFont, kKeyColour, juce::Justification::centredLeft);
    styleLabel(framesKeyLabel, "Frames", keyFont, kKeyColour, juce::Justification::centredLeft);
    styleLabel(errorLabel, {}, juce::Font(11.0f), 0xffff9800, juce::Justification::centredLeft);
    errorLabel.setMinimumHorizontalScale(1.0f); // more lines, never squeezed letters
    styleLabel(statusValueLabel, "Idle", keyFont, kValueColour, juce::Justification::centredRight);
    for (auto* value : {&rateValueLabel, &channelsValueLabel, &framesValueLabel}) {
        styleLabel(*value, juce::String::fromUTF8(kNone), keyFont, kValueColour, juce::Justification::centredRight);
    }
    for (auto* label : {&statusKeyLabel, &rateKeyLabel, &channelsKeyLabel, &framesKeyLabel}) {
        addAndMakeVisible(*label);
    }
    // Added hidden, so preferredHeight gives kHeight until an update brings an error.
    addChildComponent(errorLabel);
    for (auto* label : {&statusValueLabel, &rateValueLabel, &channelsValueLabel, &framesValueLabel}) {
        addAndMakeVisible(*label);
    }
}

void StatusSection::updateFromState(const quavermint::AppState& state) {
    using namespace quavermint::tray;
    captureState = state.captureState;
    const ColouredText status = captureStatusText(captureState);
    statusValueLabel.setText(utf8(status.text), juce::dontSendNotification);
    statusValueLabel.setColour(juce::Label::textColourId, juce::Colour(status.colour));
    rateValueLabel.setText(utf8(rateText(state.ringSampleRate, state.sampleRate)), juce::dontSendNotification);
    channelsValueLabel.setText(utf8(channelsText(state.channels)), juce::dontSendNotification);
    framesValueLabel.setText(utf8(framesText(state.framesCaptured)), juce::dontSendNotification);

    const bool hasError = state.lastError.isNotEmpty();
    // When the error is gone the label keeps its old text and is just hidden; visibility, not
    // text, tells the other methods whether an error counts.
    if (hasError) {
        errorLabel.setText(state.lastError, juce::dontSendNotification);
    }
    errorLabel.setVisible(hasError);
    // JUCE calls resized by itself when the size changes, and new text alone does not change it.
    resized(); // a new error may take another number of lines
    repaint();
}

int StatusSection::preferredHeight(int width) const {
    if (!errorLabel.isVisible()) {
        return kHeight;
    }
    return std::max(kHeight, kErrorTop + errorHeight(width));
}

int StatusSection::errorHeight(int width) const {
    // The line count depends on `width`, so callers must pass the width the label will really get.
    const int lines = linesToShowWhole(errorLabel, width, kMostErrorLines);
    return lines == 1 ? kErrorHeight : heightForLines(errorLabel, lines);
}

void StatusSection::paint(juce::Graphics&) {}

void StatusSection::resized() {
    const int width = getWidth();
    // An odd width gives its spare pixel to the values: 301 splits into 150 and 151.
    const int keyWidth = std::min(width, width / 2);
    juce::Label* keys[] = {&statusKeyLabel, &rateKeyLabel, &channelsKeyLabel, &framesKeyLabel};
    juce::Label* values[] = {&statusValueLabel, &rateValueLabel, &channelsValueLabel, &framesValueLabel};
    for (int row = 0; row < 4; ++row) {
        keys[row]->setBounds(0, row * kRowHeight, keyWidth, kRowHeight);
        values[row]->setBounds(keyWidth, row * kRowHeight, width - keyWidth, kRowHeight);
    }
    if (errorLabel.isVisible()) {
        // Cut to the room below the rows when the section is shorter than it asked for; at height
        // 0 the -94 becomes 0, never a negative height.
        errorLabel.setBounds(0, kErrorTop, width, std::clamp(getHeight() - kErrorTop, 0, errorHeight(width)));
    }
}
