/*
 * Shows the feedback protection switch and the two notes below it. State flows in through
 * updateFromState, which also decides whether the notes show; clicks flow out through the
 * callback. Visibility of the first note drives both the preferred height and the layout.
 */
#include "app/tray/panel/ControlSection.h"

#include "app/tray/panel/PanelLabels.h"
#include "app/tray/panel/TrayTexts.h"

#include <algorithm>

using quavermint::tray::styleLabel;
using quavermint::tray::utf8;

namespace {

constexpr int kSwitchHeight = 26;
constexpr int kNotesGap = 2;
constexpr int kExcludeHeight = 16;
constexpr int kScopeHeight = 14;
constexpr juce::uint32 kNoteColour = 0xff8e8e93;

} // namespace

ControlSection::ControlSection() {
    // Starts as on, without calling back, until the first state arrives.
    protectionToggle.setToggleState(true, juce::dontSendNotification);
    protectionToggle.onClick = [this] {
        if (onFeedbackProtectionChanged) {
            onFeedbackProtectionChanged(protectionToggle.getToggleState());
        }
    };
    styleLabel(excludeNote, {}, juce::Font(11.0f), kNoteColour, juce::Justification::centredLeft);
    styleLabel(scopeNote, "Applies to every consumer (plug-in, virtual device, ...)", juce::Font(10.0f, juce::Font::italic),
               kNoteColour, juce::Justification::centredLeft);
    addAndMakeVisible(protectionToggle);
    addAndMakeVisible(excludeNote);
    addAndMakeVisible(scopeNote);
}

void ControlSection::updateFromState(const quavermint::AppState& state) {
    protectionToggle.setToggleState(state.feedbackProtection, juce::dontSendNotification);
    const auto notes = quavermint::tray::exclusionNotes(state.excludedPidCount, state.excludedHost.toStdString(),
                                                        state.feedbackProtection, state.conflictingTools.toStdString());
    excludeNote.setText(utf8(notes.note), juce::dontSendNotification);
    scopeNote.setText(utf8(notes.scope), juce::dontSendNotification);
    // The first note's text decides for both, so the scope note does not stand alone.
    const bool shown = !notes.note.empty();
    excludeNote.setVisible(shown);
    scopeNote.setVisible(shown);
    // Showing or hiding the notes does not change this component's size, so the layout must be
    // redone by hand.
    resized();
}

// Depends on the visibility set by updateFromState, so ask for it after that call.
int ControlSection::preferredHeight() const {
    return excludeNote.isVisible() ? kSwitchHeight + kNotesGap + kExcludeHeight + kScopeHeight : kSwitchHeight;
}

void ControlSection::resized() {
    const int width = getWidth();
    const int switchHeight = std::min(getHeight(), kSwitchHeight);
    protectionToggle.setBounds(0, 0, width, std::max(switchHeight, 0));
    if (!excludeNote.isVisible()) {
        return;
    }
    const int excludeTop = switchHeight + kNotesGap;
    // Each row gets only the height that remains. At a height of 40 the switch takes 26, the first
    // note 12 from y = 28, and the scope note 0.
    const int excludeHeight = std::clamp(getHeight() - excludeTop, 0, kExcludeHeight);
    excludeNote.setBounds(0, excludeTop, width, excludeHeight);
    const int scopeTop = excludeTop + excludeHeight;
    scopeNote.setBounds(0, scopeTop, width, std::clamp(getHeight() - scopeTop, 0, kScopeHeight));
}
