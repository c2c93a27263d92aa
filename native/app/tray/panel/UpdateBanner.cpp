#include "app/tray/panel/UpdateBanner.h"

#include "app/picker/PaintedTexts.h"

#include <algorithm>

using quavermint::picker::paintText;

namespace {

const juce::Colour kAccent(0xff0a84ff);

} // namespace

UpdateBanner::UpdateBanner() {
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

juce::String UpdateBanner::titleText() const {
    juce::String title = "Update available";
    if (version.isNotEmpty()) {
        title << juce::String::fromUTF8("  \xc2\xb7  v") << version;
    }
    return title;
}

void UpdateBanner::mouseEnter(const juce::MouseEvent&) {
    hover = true;
    repaint();
}

void UpdateBanner::mouseExit(const juce::MouseEvent&) {
    hover = false;
    repaint();
}

void UpdateBanner::mouseUp(const juce::MouseEvent& event) {
    if (onClick && getLocalBounds().contains(event.getPosition())) {
        onClick();
    }
}

void UpdateBanner::paint(juce::Graphics& g) {
    const auto local = getLocalBounds().toFloat();
    const auto r = juce::Rectangle<float>(local.getX() + 0.5f, local.getY() + 0.5f, std::max(local.getWidth() - 1.0f, 0.0f),
                                          std::max(local.getHeight() - 1.0f, 0.0f));
    const float x = local.getX();
    const float y = local.getY();
    const float h = local.getHeight();
    const float inner = std::max(local.getWidth() - 26.0f, 0.0f);
    const float cy = y + h / 2.0f;

    g.setColour(kAccent.withAlpha(hover ? 0.16f : 0.12f));
    g.fillRoundedRectangle(r, 9.0f);
    g.setColour(kAccent.withAlpha(0.3f));
    g.drawRoundedRectangle(r, 9.0f, 1.0f);
    g.setColour(kAccent);
    g.fillEllipse(x + 13.0f, cy - 4.0f, 9.0f, 9.0f);

    const juce::Rectangle<float> pill(x + inner - 55.0f, cy - 13.0f, 68.0f, 26.0f);
    g.setColour(kAccent.withAlpha(hover ? 1.0f : 0.92f));
    g.fillRoundedRectangle(pill, 7.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    paintText(g, *this, "Install", pill, juce::Justification::centred, true);

    g.setColour(juce::Colour(0xffe0e0e0));
    g.setFont(juce::Font(14.0f));
    paintText(g, *this, titleText(), juce::Rectangle<float>(x + 31.0f, y, std::max(inner - 94.0f, 0.0f), h),
              juce::Justification::centredLeft, true);
}
