// The capture-path block of the settings' "Behaviour" pane: what it reads, stores and shows.
#include "app/tray/settingswindow/CapturePathModel.h"
#include "app/tray/settingswindow/SettingsSection.h"
#include "core/util/DiagPairPath.h"

namespace quavermint {

std::filesystem::path SettingsSection::capturePathFile() const {
    return services_.capturePathFile.empty() ? capturePathPreferencesFile() : services_.capturePathFile;
}

std::filesystem::path SettingsSection::tapVerdictsFile() const {
    // The `quavermint::` qualifier is needed: inside the class the plain name finds this member
    // function, which would then call itself without end.
    return services_.tapVerdictsFile.empty() ? quavermint::tapVerdictsFile() : services_.tapVerdictsFile;
}

// Reads the output device afresh and caches its uid, channel count and verdict before
// refreshPathRows, which works from those fields. The height comes last, once texts and visibility
// are settled.
void SettingsSection::refreshCapturePathState() {
    refreshStamp_ = juce::Time::getMillisecondCounter();
    const tray::DefaultOutput output = tray::readDefaultOutput(services_.soundServer);
    const bool multichannel = output.multichannel();

    deviceUid_ = output.uid;
    channelCount_ = static_cast<int>(output.channels);
    // For an output that isn't multichannel the verdict is false without consulting the verdicts
    // file.
    verdict_ = multichannel && capturePathStateFor(output.uid, output.channels, tapVerdictsFile());

    deviceLine_.setText(juce::String::fromUTF8(tray::deviceLineText(output).c_str()), juce::dontSendNotification);
    for (auto* row : {&autoRow_, &pairRow_, &mixRow_}) {
        row->collapsed = !multichannel;
        row->repaint();
    }
    const std::string note = tray::capturePathNote(multichannel, chosenApps_);
    pathNote_.setText(juce::String::fromUTF8(note.c_str()), juce::dontSendNotification);
    pathNote_.setVisible(pane_ == 2 && !note.empty());

    refreshPathRows();
    // Must follow refreshPathRows, which shows the status for any known device on this pane,
    // stereo included, and would undo this hiding.
    if (!multichannel || chosenApps_) {
        resetInterfaceButton_.setVisible(false);
        pathStatus_.setVisible(false);
    }
    applyPreferredHeight();
}

void SettingsSection::refreshPathRows() {
    // Preferences are looked up by uid and channel count together; if either is missing, the file
    // isn't read and automatic mode is shown as selected.
    const bool known = !deviceUid_.empty() && channelCount_ != 0;
    const auto channels = static_cast<std::uint32_t>(channelCount_);
    const std::uint32_t mode =
        known ? tray::storedCapturePathMode(loadCapturePathPreferences(capturePathFile()), deviceUid_, channels)
              : kCapturePathAuto;
    for (auto* row : {&autoRow_, &pairRow_, &mixRow_}) {
        row->selected = static_cast<std::uint32_t>(row->mode) == mode;
        row->repaint();
    }
    const std::string pairState = known ? diagPairPath(deviceUid_, channels) : std::string();
    const std::string status = tray::capturePathStatus(mode, verdict_, known, pairState);
    pathStatus_.setText(juce::String::fromUTF8(status.c_str()), juce::dontSendNotification);
    pathStatus_.setVisible(pane_ == 2 && known);
    resetInterfaceButton_.setVisible(pane_ == 2 && known && mode == kCapturePathAuto && verdict_);
}

void SettingsSection::applyPathPreference(int mode) {
    if (deviceUid_.empty() || channelCount_ == 0) {
        return;
    }
    // The rows take their selection back from the file, not from `mode`, so they show what was
    // actually stored.
    setCapturePathPreference(deviceUid_, static_cast<std::uint32_t>(channelCount_), static_cast<std::uint32_t>(mode),
                             capturePathFile());
    refreshPathRows();
    repaint();
}

void SettingsSection::retryDeviceTap() {
    if (deviceUid_.empty() || channelCount_ == 0) {
        return;
    }
    tray::forgetTapVerdicts(tapVerdictsFile(), deviceUid_, static_cast<std::uint32_t>(channelCount_));
    // Clearing the cached copy too keeps a later refreshPathRows from bringing the button back
    // before the device is read again.
    verdict_ = false;
    resetInterfaceButton_.setVisible(false);
    resized();
}

int SettingsSection::pathNoteHeight(int width) const {
    juce::AttributedString text;
    text.append(pathNote_.getText(), juce::Font(11.5f, juce::Font::italic));
    text.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    // Narrow widths are measured as 120: a width of 100 gives 98, which is raised to 120. A text
    // height of 27.2 then returns 28 + 6 = 34.
    layout.createLayout(text, static_cast<float>(std::max(120, width - 2)));
    return static_cast<int>(std::ceil(layout.getHeight())) + 6;
}

// Stacks the block downwards from visibility flags set earlier, so a hidden note or status takes
// no space.
void SettingsSection::layoutBehaviourPane(juce::Rectangle<int> content) {
    const int left = content.getX();
    const int width = content.getWidth();
    const int bottom = content.getBottom();
    overlayToggle_.setBounds(left, content.getY(), width, 30);
    int y = content.getY() + 46;
    pathHeading_.setBounds(left, y, width, 18);
    deviceLine_.setBounds(left, y + 18, width, 16);
    y = content.getY() + 90;
    for (auto* row : {&autoRow_, &pairRow_, &mixRow_}) {
        // With 20 pixels left, a row wanting 48 gets 20. The inner max keeps the upper limit from
        // going below 0, which std::clamp doesn't allow.
        const int height = std::clamp(row->preferredHeight(width), 0, std::max(0, bottom - y));
        row->setBounds(left, y, width, height);
        y += height + 5;
    }
    if (pathNote_.isVisible()) {
        y += 5;
        pathNote_.setBounds(left, y, width, pathNoteHeight(width));
        y = pathNote_.getBottom();
    }
    statusRowTop_ = -1;
    if (pathStatus_.isVisible()) {
        y += 9;
        statusRowTop_ = y;
        const int rowHeight = std::clamp(bottom - y, 0, 30);
        if (resetInterfaceButton_.isVisible()) {
            // At width 400 the button starts at left + 268 and the status gets 400 - 132 - 12 =
            // 256, leaving a gap of 12.
            const int buttonWidth = std::min(width, 132);
            resetInterfaceButton_.setBounds(left + width - buttonWidth, y + 3, buttonWidth, std::max(0, rowHeight - 6));
            pathStatus_.setBounds(left, y, std::max(0, width - buttonWidth - 12), rowHeight);
        } else {
            pathStatus_.setBounds(left, y, width, rowHeight);
        }
    }
}

} // namespace quavermint
