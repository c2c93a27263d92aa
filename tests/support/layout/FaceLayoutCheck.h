#pragma once

// One check of a face as a person sees it: every visible component of a window (or of the plug-in
// editor) that shows text, measured with JUCE's own font metrics and text layout.
//
// A fault is
// - a text that does not fit its box in its font: a glyph cut off, an ellipsis where the design
//   shortens nothing (see picker::TextCut), a font shrunk to make room, lines past the box's edges;
// - a text whose box runs past its component's edge, where painting cuts it;
// - two visible texts whose glyphs overlap;
// - a visible component outside its parent: outside its window, or outside the content a viewport
//   scrolls, where nobody can reach it.
//
// The texts are those of JUCE's labels, text buttons, toggle buttons and hyperlinks, and those our
// own paint routines draw through picker::paintText and its siblings: the check turns their
// recording on, paints the face once into an image, and turns it off again. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quavermint::test {

// Each fault of the face drawn by `root` and its visible children, one line each, naming the
// component (and its text, or the other component) concerned.
std::vector<std::string> layoutFaults(juce::Component& root);

// For EXPECT_TRUE: passes when the face has no fault, else lists them under the face's name.
//   EXPECT_TRUE(faceFits("panel, recording", *panel));
testing::AssertionResult faceFits(const std::string& face, juce::Component& root);

} // namespace quavermint::test
