#include "app/tray/panel/QuavermintLookAndFeel.h"

#include "app/picker/PaintedTexts.h"

#include <algorithm>

using quavermint::picker::paintText;

QuavermintLookAndFeel::QuavermintLookAndFeel() : juce::LookAndFeel_V4(juce::LookAndFeel_V4::getDarkColourScheme()) {
    setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(0xff1e1e1e));
    setColour(juce::Label::textColourId, juce::Colour(0xffe0e0e0));
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2a2a2a));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xffe0e0e0));
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff2a2a2a));
    setColour(juce::ComboBox::textColourId, juce::Colour(0xffe0e0e0));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff3a3a3a));
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff2a2a2a));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xffe0e0e0));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff0a84ff));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

void QuavermintLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool) {
    const auto bounds = button.getLocalBounds().toFloat();
    const bool on = button.getToggleState();
    const juce::Rectangle<float> track(bounds.getX() + bounds.getWidth() - 44.0f, bounds.getY() + bounds.getHeight() / 2.0f - 11.0f,
                                       40.0f, 22.0f);
    g.setColour(juce::Colour(on ? 0xff0a84ffu : 0xff555555u));
    g.fillRoundedRectangle(track, 11.0f);
    g.setColour(juce::Colours::white);
    g.fillEllipse(track.getX() + (on ? 20.0f : 2.0f), track.getY() + 2.0f, 18.0f, 18.0f);

    const float textWidth = std::max(0.0f, track.getX() - 4.0f - bounds.getX());
    g.setColour(juce::Colour(0xffe0e0e0));
    g.setFont(juce::Font(14.0f));
    paintText(g, button, button.getButtonText(),
              juce::Rectangle<float>(bounds.getX(), bounds.getY(), textWidth, bounds.getHeight()).toNearestInt(),
              juce::Justification::centredLeft, true);
}
