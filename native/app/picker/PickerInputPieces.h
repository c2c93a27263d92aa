#pragma once

#include "app/picker/PickerButton.h"
#include "app/picker/RowGeometry.h"
#include "app/picker/SourcePickerView.h"

#include <functional>
#include <optional>
#include <string>

// The pieces of the picker's "Input" section: the microphone permission card, the device picker
// with its list of device rows, the "Level in the mix" fader and the "Remove speaker sound" option.

// Shown until the user has granted microphone access; its button asks, or opens the settings.
class SourcePickerView::PermissionCard final : public juce::Component {
public:
    PermissionCard(bool denied, std::string appName, std::function<void()> onPress);
    juce::String getMessage() const;
    juce::TextButton& getButton() { return button; }
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Rectangle<int> card() const;
    bool denied;
    std::string appName;
    quavermint::picker::PickerButton button;
};

// The chosen device (or "Choose a device") with a chevron; a click unfolds the device list.
class SourcePickerView::DevicePicker final : public juce::Component {
public:
    DevicePicker(std::optional<InputDevice> device, bool open, bool enabled, std::function<void()> onClick);
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

private:
    std::optional<InputDevice> device;
    bool open, enabled;
    std::function<void()> onClick;
    bool hover = false;
};

// One device of the unfolded list, with a radio mark.
class SourcePickerView::DeviceRow final : public juce::Component {
public:
    DeviceRow(InputDevice device, bool selected, std::function<void()> onClick);
    const InputDevice& getDevice() const { return device; }
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

private:
    InputDevice device;
    bool selected;
    std::function<void()> onClick;
    bool hover = false;
};

// "Level in the mix": the input's level while it is mixed with system audio. A press anywhere on
// the row sets the level; a double-click resets it to 0 dB.
class SourcePickerView::LevelRow final : public juce::Component {
public:
    LevelRow(float level, std::function<void(float)> onLevel, std::function<void(bool)> onDrag);
    float getLevel() const { return level; }
    juce::String valueText() const;
    quavermint::picker::LevelRowLayout layout() const;
    void setFromX(float x);
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;

private:
    float level;
    std::function<void(float)> onLevel;
    std::function<void(bool)> onDrag;
    bool dragging = false;
};

// A tick box with a title and a subtitle.
class SourcePickerView::CheckOption final : public juce::Component {
public:
    CheckOption(std::string title, std::string subtitle, bool ticked, std::function<void()> onClick);
    bool isTicked() const { return ticked; }
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

private:
    std::string title, subtitle;
    bool ticked;
    std::function<void()> onClick;
    bool hover = false;
};
