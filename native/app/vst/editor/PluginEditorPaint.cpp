// What the editor draws itself: background, tab strip, status lamps and chips, the level meter
// with its scale, the Live-to-track card, Record mode's waveform panel, the settings panel, the
// latency line and the update notice.
#include "app/picker/PaintedTexts.h"
#include "app/vst/editor/EditorControlStyle.h"
#include "app/vst/editor/EditorMeter.h"
#include "app/vst/editor/PluginEditor.h"

#include <algorithm>
#include <cmath>

using quavermint::picker::paintText;
using quavermint::picker::paintFittedText;

namespace quavermint {

namespace {

// Draws the parts of the editor that are not components, inside rectangles that the layout has
// stored beforehand; an empty rectangle means that the part is absent. paintContent() goes from
// the header down and stops early when the picker or the mode chooser covers the rest. The
// recorder, player and meters are read at the moment of painting, so a repaint is enough to show
// new values. Painting the waveform also moves waveScrollSeconds so that the view follows a
// preview.
constexpr juce::uint32 kUnlitDot = 0xff8a8a8e;
// The longest stretch of waveform shown at once. Shorter finished takes are stretched over the
// full width, longer ones scroll.
constexpr double kWindowSeconds = 10.0;

// Beside the label's first line.
void drawLampBeside(juce::Graphics& g, const juce::Label& label, juce::Colour colour, bool lit) {
    const float x = static_cast<float>(label.getX() + label.getBorderSize().getLeft()) - 10.5f;
    const float firstLine = label.getFont().getHeight() + static_cast<float>(label.getBorderSize().getTopAndBottom());
    // Centres the lamp on the first line and not on the whole label. With a font height of 15 and
    // borders of 2, the limit is 20: a label 18 high puts the lamp at 9, and a two-line label 36
    // high puts it at 10 instead of 18.
    const float y = static_cast<float>(label.getY()) + std::min(static_cast<float>(label.getHeight()), firstLine + 3.0f) / 2.0f;
    drawStatusLamp(g, {x, y}, colour, lit);
}

} // namespace

// Just the background behind the viewport; the rest is drawn by paintContent() in the content's
// own coordinates, so that it scrolls with the controls.
void PluginEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff1e1e1e));
}

void PluginEditor::paintContent(juce::Graphics& g) {
    guarded("paint", [this, &g] {
        g.fillAll(juce::Colour(0xff1e1e1e));
        if (pickerOpen) {
            return;
        }
        if (!tabStripArea.isEmpty()) {
            g.setColour(juce::Colour(0xff121212));
            g.fillRoundedRectangle(tabStripArea.toFloat(), 8.0f);
            g.setColour(juce::Colour(0xff3a3a3a));
            g.drawRoundedRectangle(tabStripArea.toFloat(), 8.0f, 1.0f);
        }
        if (statusLabel.isVisible()) {
            // The colour doubles as the state: a lamp counts as lit unless it has exactly the
            // unlit grey. The chips below follow the same rule.
            drawLampBeside(g, statusLabel, statusDotColour, statusDotColour != juce::Colour(kUnlitDot));
        }
        if (outputTitleLabel.isVisible()) {
            drawLampBeside(g, outputTitleLabel, juce::Colour(0xff4caf50), true);
        }
        g.setFont(editorstyle::font(13.5f));
        for (const StatusChip& chip : statusChips) {
            const auto b = chip.bounds;
            // The lamp takes the left end of the chip's bounds and the text starts 14 pixels in,
            // so the bounds must be wide enough for both.
            drawStatusLamp(g, {b.getX() + 3.5f, b.getY() + b.getHeight() / 2.0f}, chip.colour,
                           chip.colour != juce::Colour(kUnlitDot));
            g.setColour(juce::Colour(chip.bright ? 0xffe0e0e0 : 0xff9a9a9e));
            paintText(g, content, chip.text, b.getX() + 14, b.getY(), std::max(b.getWidth() - 14, 0), b.getHeight(),
                      juce::Justification::centredLeft, true);
        }
        // Comes after the status line and chips, because the header stays in view above the
        // chooser.
        if (modeChooserOpen) {
            return; // the chooser covers everything below the header
        }
        paintMeter(g);
        const bool live = mode() == CaptureMode::liveToTrack;
        const bool other = state->leaseHeldElsewhere.load(std::memory_order_relaxed);
        if (!other) {
            // The card needs Live mode with output off, the waveform needs Record mode and a panel
            // that has been laid out. The modes are tested here because layoutLivePanel() leaves
            // the old wavePanelArea in place.
            if (live || wavePanelArea.isEmpty()) {
                if (!state->outputEnabled.load(std::memory_order_relaxed) && mutedCardArea.getHeight() > 0 && live) {
                    g.setColour(juce::Colour(0xff2a2a2a));
                    g.fillRoundedRectangle(mutedCardArea.toFloat(), 6.0f);
                    g.setColour(juce::Colour(0xffff9800));
                    g.drawRoundedRectangle(mutedCardArea.toFloat(), 6.0f, 1.5f);
                }
            } else {
                paintWavePanel(g);
            }
        }
        paintSettingsPanel(g);

        if (shownLatency.isNotEmpty() && !latencyArea.isEmpty()) {
            g.setColour(juce::Colour(0xff888888));
            g.setFont(editorstyle::font(13.5f));
            paintText(g, content, shownLatency, latencyArea, juce::Justification::centredLeft, true);
        }
        paintUpdateNotice(g);
    });
}

void PluginEditor::paintMeter(juce::Graphics& g) {
    if (meterArea.isEmpty()) {
        return;
    }
    g.setFont(editorstyle::font(11.5f));
    MeterRow meterRow;
    meterRow.meterX = meterArea.getX();
    meterRow.barX = static_cast<float>(meterArea.getX() + 14);
    // The bar starts 14 pixels in, after the channel letter, and leaves 68 pixels free to its
    // right: a meter area 368 wide has a bar of 286.
    meterRow.barWidth = static_cast<float>(meterArea.getWidth() - 82);
    meterRow.dim = mode() == CaptureMode::liveToTrack && !state->outputEnabled.load(std::memory_order_relaxed);
    const float y = static_cast<float>(meterArea.getY() + 5);
    // The left channel's values are at 0 and 2 and the right one's at 1 and 3, so the two rows
    // take alternate entries.
    drawMeterRow(g, content, meterRow, "L", y, meters.levels()[0], meters.levels()[2], meters.shownPeakHold()[0]);
    drawMeterRow(g, content, meterRow, "R", y + 15.0f, meters.levels()[1], meters.levels()[3],
                 meters.shownPeakHold()[1]);

    if (scaleArea.isEmpty()) {
        return;
    }
    const int scaleTop = scaleArea.getY();
    for (const float dB : {-40.0f, -20.0f, -10.0f, -5.0f, -2.0f}) {
        // meterPosition() takes a linear gain, so the decibels are converted first: -20 dB is 0.1
        // and -40 dB is 0.01. The marks use the bar's own start and width, which keeps them in
        // line with it.
        const float position = meterPosition(std::pow(10.0f, dB / 20.0f));
        const int x = static_cast<int>(meterRow.barX + std::round(meterRow.barWidth * position));
        g.setColour(juce::Colour(0xff888888).withAlpha(0.4f));
        g.fillRect(x, scaleTop, 1, 3);
        if (dB != -2.0f) { // the last mark has no label
            g.setColour(juce::Colour(0xff888888).withAlpha(0.75f));
            paintText(g, content, juce::String(static_cast<int>(dB)), x - 16, scaleTop + 3, 32, 12,
                      juce::Justification::centred, false);
        }
    }
}

void PluginEditor::paintWavePanel(juce::Graphics& g) {
    // The clip region set below has to be undone on each return path, or the settings panel and
    // the footer text would be cut to the waveform's rectangle.
    juce::Graphics::ScopedSaveState saved(g);
    auto& recorder = processor.takeRecorder();
    const bool isRecording = recorder.isRecording();
    const auto panel = wavePanelArea.toFloat();
    g.setColour(juce::Colour(0xff121212));
    g.fillRoundedRectangle(panel, 8.0f);
    const bool finished = recorder.showingTakeWaveform && !isRecording;
    g.setColour(finished ? juce::Colour(0xff4caf50).withAlpha(0.6f) : juce::Colour(0xff3a3a3a));
    g.drawRoundedRectangle(panel, 8.0f, 1.0f);

    const auto inner = wavePanelArea.reduced(10, 8);
    g.reduceClipRegion(inner);
    juce::AudioThumbnail& thumbnail = recorder.thumbnail();
    const double length = thumbnail.getTotalLength();

    // Stays negative unless the selected take is the file being previewed; a preview of another
    // take draws no playhead here.
    double playhead = -1.0;
    TakePlayer& player = processor.takePreview();
    const int selected = recorder.selectedIndex();
    if (!isRecording && selected >= 0 && player.mode() != TakePlayer::Mode::idle &&
        player.currentFile() == juce::File(recorder.takeFile(selected).string())) {
        playhead = player.positionSeconds();
        // Once the playhead leaves the first 9 of the 10 visible seconds, the view jumps to 1
        // second before it. At 9.2 seconds with the scroll at 0, the view moves to start at 8.2.
        // The result can lie outside the take, and is limited further down.
        if (length > kWindowSeconds && (playhead < waveScrollSeconds || playhead > waveScrollSeconds + 9.0)) {
            waveScrollSeconds = playhead - 1.0;
        }
    }

    if (!isRecording && !recorder.showingTakeWaveform) {
        g.setColour(juce::Colour(0xffb0b0b0));
        g.setFont(editorstyle::font(14.5f));
        paintFittedText(g, content,
                        "1.  Choose what to record under Source\n2.  Press the record button, and again to stop\n3.  "
                        "Drag the clip from here onto any track",
                        inner.getX() + 18, inner.getY() + 8, inner.getWidth() - 36, inner.getHeight() - 16,
                        juce::Justification::centredLeft, 3);
        return;
    }
    // A take without waveform data yet leaves the panel empty, and the division by the view's
    // length below is not reached.
    if (!isRecording && length == 0.0) {
        return;
    }
    if (isRecording && length <= 0.0) {
        g.setColour(juce::Colour(0xff0a84ff).withAlpha(0.5f));
        g.fillRect(static_cast<float>(inner.getX()), inner.getCentreY() - 1.0f, static_cast<float>(inner.getWidth()),
                   2.0f);
        return;
    }

    double viewStart = 0.0;
    double viewEnd = length;
    if (isRecording) {
        // The newest 10 seconds, with the present at the right edge. This is negative during the
        // first 10 seconds, and the drawing code handles that case separately.
        viewStart = length - kWindowSeconds;
        viewEnd = length;
    } else if (length > kWindowSeconds) {
        // Has to come before the playhead is drawn, since that reads the limited value. In a take
        // of 30 seconds, a scroll of 24 becomes 20 and one of -0.7 becomes 0.
        waveScrollSeconds = juce::jlimit(0.0, length - kWindowSeconds, waveScrollSeconds);
        viewStart = waveScrollSeconds;
        viewEnd = viewStart + kWindowSeconds;
    }
    g.setColour(juce::Colour(0xff0a84ff));
    if (viewStart < 0.0) {
        // A take shorter than the window scrolls in from the right.
        const double span = viewEnd - viewStart;
        // At 4 seconds the view runs from -6 to 4, so the first 60 percent of the width stays
        // blank: 180 of 300 pixels, with the take drawn in the remaining 120.
        const int x = inner.getX() + static_cast<int>(std::round(inner.getWidth() * (-viewStart) / span));
        thumbnail.drawChannels(g, {x, inner.getY(), inner.getRight() - x, inner.getHeight()}, 0.0, viewEnd, 1.0f);
    } else {
        thumbnail.drawChannels(g, inner, viewStart, viewEnd, 1.0f);
    }

    if (playhead >= 0.0) {
        // Start and span must be those of the waveform just drawn, or the line would point at the
        // wrong sound. With the view at 8.2 and the playhead at 9.2, it stands a tenth of the way
        // across. The 0.75 centres the 1.5-pixel line on that spot.
        const double start = length > kWindowSeconds ? waveScrollSeconds : 0.0;
        const double span = length > kWindowSeconds ? kWindowSeconds : std::max(length, 0.001);
        const float x = static_cast<float>(inner.getX() + inner.getWidth() * (playhead - start) / span - 0.75);
        g.setColour(juce::Colours::white);
        g.fillRect(x, static_cast<float>(inner.getY()), 1.5f, static_cast<float>(inner.getHeight()));
    }
    if (recorder.showingTakeWaveform && !isRecording) {
        const auto labels = juce::Rectangle<int>(inner.getX() + 2, inner.getY() + 1, inner.getWidth() - 4,
                                                 inner.getHeight() - 2);
        g.setColour(juce::Colour(0xff4caf50));
        g.setFont(editorstyle::font(11.5f, true));
        paintText(g, content, juce::String::fromUTF8("\xe2\xa0\xbf drag"), labels, juce::Justification::topRight, false);
        if (length > kWindowSeconds) {
            g.setColour(juce::Colour(0xff888888));
            g.setFont(editorstyle::font(11.5f));
            paintText(g, content, juce::String::fromUTF8("scroll \xe2\x86\x94"), labels, juce::Justification::bottomRight,
                      false);
        }
    }
}

void PluginEditor::paintSettingsPanel(juce::Graphics& g) {
    // advancedPanelArea keeps its value when the lease notice replaces the panel or the chooser
    // covers it. The button is hidden in both cases, so its visibility is what stops the drawing.
    if (!moreSettingsButton.isVisible() || !advancedOpen || advancedPanelArea.isEmpty()) {
        return;
    }
    // Extends the panel one pixel upwards, under the bottom edge of the button above. With only
    // the lower corners rounded, the two look like one piece.
    const auto panel = advancedPanelArea.toFloat().withTrimmedTop(-1.0f);
    juce::Path path;
    path.addRoundedRectangle(panel.getX(), panel.getY(), panel.getWidth(), panel.getHeight(), 6.0f, 6.0f, false, false,
                             true, true);
    g.setColour(juce::Colour(0xff19191a));
    g.fillPath(path);
    g.setColour(juce::Colour(0xff48484a));
    g.strokePath(path, juce::PathStrokeType(1.0f));
    g.setColour(juce::Colour(0xff2c2c2e));
    for (const auto& separator : settingsSeparators) {
        g.fillRect(separator);
    }
}

void PluginEditor::paintUpdateNotice(juce::Graphics& g) {
    // Both are checked because the text can change before the next layout updates the area.
    if (updateNoticeArea.isEmpty() || availableUpdate.isEmpty()) {
        return;
    }
    const juce::Colour orange(0xffff9800);
    const auto a = updateNoticeArea.toFloat();
    // Inset by half a pixel, so that the one-pixel outline, which is centred on its path, covers
    // whole pixels and stays inside the area.
    const juce::Rectangle<float> box(a.getX() + 0.5f, a.getY() + 0.5f, std::max(a.getWidth() - 1.0f, 0.0f),
                                     std::max(a.getHeight() - 1.0f, 0.0f));
    g.setColour(orange.withAlpha(0.1f));
    g.fillRoundedRectangle(box, 7.0f);
    g.setColour(orange.withAlpha(0.3f));
    g.drawRoundedRectangle(box, 7.0f, 1.0f);
    g.setColour(orange);
    g.setFont(editorstyle::font(11.5f, true));
    // The arrow is written as UTF-8 bytes, which have to go through fromUTF8; JUCE's plain
    // constructor from a char string expects ASCII.
    paintText(g, content, juce::String::fromUTF8("\xe2\x86\x91  Update v") + availableUpdate + " available in Quavermint",
              updateNoticeArea.getX() + 12, updateNoticeArea.getY(), std::max(updateNoticeArea.getWidth() - 24, 0),
              updateNoticeArea.getHeight(), juce::Justification::centredLeft, true);
}

} // namespace quavermint
