/*
 * Draws one of two icons from circles and arcs, all scaled by the shorter side of the area;
 * strokeWaves draws a left and right pair of arcs and runs twice, at two radii, for the live icon.
 */
#include "app/vst/editor/ModeIcon.h"

namespace quavermint {
namespace {

void strokeWaves(juce::Graphics& g, juce::Point<float> centre, float radius, float thickness) {
    const float pi = juce::MathConstants<float>::pi;
    juce::Path waves;
    // Angles run clockwise from twelve o'clock: one wave on the left, one on the right.
    waves.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, 5.0f * pi / 4.0f, 7.0f * pi / 4.0f, true);
    // A quarter turn around three o'clock. Passing true starts a new sub-path, without which a
    // line would join this arc to the left one.
    waves.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, pi / 4.0f, 3.0f * pi / 4.0f, true);
    g.strokePath(waves, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace

void drawModeIcon(juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, juce::Colour colour,
                  float thickness) {
    g.setColour(colour);
    const float s = juce::jmin(area.getWidth(), area.getHeight());
    const juce::Point<float> c = area.getCentre();
    auto circle = [c](float diameter) { return juce::Rectangle<float>(diameter, diameter).withCentre(c); };
    if (name == "record") {
        g.drawEllipse(circle(0.92f * s), thickness);
        g.fillEllipse(circle(0.46f * s));
        return;
    }
    g.fillEllipse(circle(0.22f * s));
    strokeWaves(g, c, 0.3f * s, thickness);
    strokeWaves(g, c, 0.48f * s, thickness);
}

} // namespace quavermint
