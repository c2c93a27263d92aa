// The editor's layout: rows taken off the top of a 1200-pixel-high area, whatever the window's real
// height, so that the height the content needs can be measured and the window fitted to it.
#include "app/vst/editor/EditorControlStyle.h"
#include "app/vst/editor/EditorMeter.h"
#include "app/vst/editor/PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace quavermint {

namespace {

// Places the editor's controls and records the rectangles that the paint code fills, working down
// a shrinking area whose top is the next free pixel. resized() runs layoutContent() at the
// window's full width, and again, narrower by the scroll bar, when the result is taller than the
// window; both passes write the same members, so the last one wins. layoutContent() stores the
// width that the header and panel methods read, and layoutFooter() turns contentBottom into the
// contentHeight it returns. Visibility must be settled beforehand, because isVisible() decides
// whether several of the rows exist.
constexpr int kLayoutHeight = 1200;

// A row of h: the top min(h, remaining) pixels; the area shrinks by that much.
juce::Rectangle<int> row(juce::Rectangle<int>& area, int h) {
    // With 10 pixels left, a request for 26 gives a row 10 high and leaves the area empty; rows
    // after that have height 0 at the bottom edge. The result spans the area's full width, so
    // callers use its y and height and choose their own x and width.
    return area.removeFromTop(std::min(h, area.getHeight()));
}

void skip(juce::Rectangle<int>& area, int h) {
    row(area, h);
}

// The width between the 16-pixel side margins: 368 for a width of 400. It stops at 0, so that the
// widths derived from it with std::min stay non-negative in a very narrow window.
int innerWidth(int w) {
    return std::max(w - 32, 0);
}

} // namespace

void PluginEditor::resized() {
    guarded("resized", [this] {
        // The picker covers the whole editor, so the content keeps the bounds of its last layout
        // until resized() runs with the picker closed.
        if (pickerOpen) {
            sourcePicker.setBounds(getLocalBounds());
            return;
        }
        viewport.setBounds(getLocalBounds());
        int width = getWidth();
        int height = layoutContent(width);
        // The height depends on the width, because the status line, the help text and the footer
        // can need more rows when narrower. The first result therefore can't be reused once the
        // scroll bar takes its strip.
        if (height > getHeight()) {
            // Taller than the window: the content scrolls, and the scroll bar takes its strip.
            width = std::max(getWidth() - kScrollBarWidth, 0);
            height = layoutContent(width);
        }
        // At least the window's height, so that the background painted by the content reaches the
        // bottom edge when the rows end higher up.
        content.setSize(width, std::max(height, getHeight()));
    });
}

int PluginEditor::layoutContent(int width) {
    // layoutHeader(), layoutRecordPanel() and layoutLivePanel() read this member instead of taking
    // the width as an argument, so it has to be set before they are called.
    layoutWidth = width;
    {
        const int W = width;
        const int inner = innerWidth(W);
        juce::Rectangle<int> area(0, 0, W, kLayoutHeight);

        if (versionBanner.isVisible()) {
            versionBanner.setBounds(row(area, 28));
        }
        layoutHeader(area);

        skip(area, 8);
        const auto strip = row(area, 52);
        tabStripArea = {16, strip.getY(), inner, 52};
        // The tabs sit 3 pixels inside the strip on both sides. The second takes what integer
        // division leaves over: with W = 401, J is 363, the tabs are 181 and 182 wide, and the
        // right one ends at 382, which is 19 from the edge.
        const int J = std::max(W - 38, 0);
        recordTab.setBounds(19, strip.getY() + 3, J / 2, 46);
        liveTab.setBounds(19 + J / 2, strip.getY() + 3, J - J / 2, 46);

        const auto modeRow = row(area, 24);
        const int linkWidth = std::min(inner, 200);
        whichModeLink.setBounds(16 + inner - linkWidth, modeRow.getY() + 2, linkWidth, 20);

        if (sourceSection.isVisible()) {
            skip(area, 4);
            const auto section = row(area, sourceSection.preferredHeight());
            sourceSection.setBounds(16, section.getY(), inner, section.getHeight());
            skip(area, 4);
        }
        if (errorLabel.isVisible()) {
            const auto line = row(area, 34);
            errorLabel.setBounds(16, line.getY(), inner, line.getHeight());
        }
        skip(area, 2);
        const auto meter = row(area, 34);
        meterArea = {16, meter.getY(), inner, meter.getHeight()};
        const auto scale = row(area, 15);
        scaleArea = {16, scale.getY(), inner, scale.getHeight()};
        skip(area, 8);

        // While the lease is held elsewhere, this notice replaces the panel of either mode. The
        // panels' controls and rectangles then keep their old values, which is why
        // updateVisibility() hides the controls and paintContent() tests the same flag.
        if (state->leaseHeldElsewhere.load(std::memory_order_relaxed)) {
            skip(area, 12);
            const auto notice = row(area, 52);
            oneCapturerLabel.setBounds(16, notice.getY(), inner, notice.getHeight());
            skip(area, 8);
            const auto button = row(area, 32);
            useCaptureHereButton.setBounds((W - 180) / 2, button.getY() + 1, 180, 30);
            skip(area, 12);
            const auto question = row(area, 18);
            inputDeviceQuestionLabel.setBounds(16, question.getY(), inner, question.getHeight());
            const auto link = row(area, 20);
            inputDeviceLink.setBounds(16, link.getY(), inner, link.getHeight());
        } else if (mode() == CaptureMode::liveToTrack) {
            layoutLivePanel(area);
        } else {
            layoutRecordPanel(area);
        }

        if (!state->connected.load(std::memory_order_relaxed)) {
            skip(area, 8);
            const auto button = row(area, 32);
            startDaemonButton.setBounds((W - 160) / 2, button.getY() + 1, 160, 30);
        }

        skip(area, 8);
        if (availableUpdate.isNotEmpty()) {
            const auto notice = row(area, 26);
            updateNoticeArea = {16, notice.getY(), inner, 26};
            skip(area, 8);
        } else {
            // Emptied so that paintUpdateNotice() draws nothing at the place of an earlier notice.
            updateNoticeArea = {};
        }
        // The first free pixel below the rows. layoutFooter() positions itself from this member
        // and not from the area, so it must be stored before that call.
        contentBottom = area.getY();
        layoutFooter(W);

        // The chooser starts at the tab strip and reaches the window's bottom, but is at least 424
        // high. With the strip at 62, a window 600 high gives it 538 pixels; a window 400 high
        // gives 424, and the content height of 486 makes it scroll. This replaces the height set
        // by layoutFooter(), since the rows underneath are covered.
        if (modeChooserOpen) {
            const int top = tabStripArea.getY();
            modeChooser.setBounds(0, top, W, std::max(getHeight() - top, 424));
            contentHeight = top + 424;
        }
    }
    return contentHeight;
}

// The latency line on the left and the support link on the right of the last row; when the two
// would run into each other, the link takes a row of its own below the line.
void PluginEditor::layoutFooter(int W) {
    const int inner = innerWidth(W);
    const juce::Font footerFont = editorstyle::font(13.5f);
    const int linkWidth = std::min(footerFont.getStringWidth(supportLink.getButtonText()) + 8, inner);
    const int linkX = W - 12 - linkWidth;
    const double rate = processor.getSampleRate();
    const int block = processor.getBlockSize();
    // JUCE reports a sample rate of 0 until one has been set. The text is then empty, the latency
    // line gets width 0 and the link can have the row to itself.
    shownLatency = rate > 0.0 && block > 0 ? latencyText(rate, block) : juce::String();
    const int latencyWidth = shownLatency.isEmpty() ? 0 : std::min(footerFont.getStringWidth(shownLatency) + 2, inner);
    latencyArea = {16, contentBottom, latencyWidth, 20};
    // Needs 12 free pixels between the two. With W = 400 and a link 150 wide, linkX is 238: a
    // latency line of 200 ends at 228 with the gap and shares the row, while one of 220 ends at
    // 248 and sends the link 22 pixels down. A hidden link forces no second row.
    const bool shareRow = latencyWidth == 0 || !supportLink.isVisible() || 16 + latencyWidth + 12 <= linkX;
    const int linkY = shareRow ? contentBottom : contentBottom + 22;
    supportLink.setBounds(linkX, linkY, linkWidth, 20);
    contentHeight = linkY + 22;
}

// Takes 54 pixels first and extends that row at the end, once the heights of the status text and
// chips are known. The area must still start right below the header at that point, so nothing else
// may take rows in between.
int PluginEditor::layoutHeader(juce::Rectangle<int>& area) {
    const int W = layoutWidth;
    auto header = row(area, 54);
    const int iw = std::max(W - 28, 0);
    const int ih = std::max(54 - 16, 0);
    const int versionWidth = std::min(70, iw);
    versionLabel.setBounds(14 + iw - versionWidth, header.getY() + 8, versionWidth, std::min(17, ih));
    titleLabel.setBounds(14, header.getY() + 8, iw - versionWidth, std::min(20, ih));

    // The status line has the row under the title to itself (the version sits beside the title) and
    // takes a second line when its text is longer than that; the chips go beside it when they fit
    // after its text, else on rows of their own below it.
    const juce::Font statusFont = statusLabel.getFont();
    const auto border = statusLabel.getBorderSize();
    const int lineWidth = std::max(iw - 14, 14);
    const int textWidth =
        static_cast<int>(std::ceil(statusFont.getStringWidthFloat(statusLabel.getText()))) + border.getLeftAndRight();
    const int statusTop = header.getY() + 8 + std::min(20, ih);
    // What the title leaves of the header's inner height: 38 - 20 = 18 pixels.
    const int oneLine = ih - std::min(20, ih);
    const bool twoLines = textWidth > lineWidth;
    const int lineStep = static_cast<int>(std::ceil(statusFont.getHeight()));
    // A second line adds one font height. With a lineStep of 18, the label ends 64 pixels below
    // the header's top instead of 46, so 10 more pixels are taken from the area below.
    statusLabel.setBounds(28, statusTop, lineWidth, twoLines ? oneLine + lineStep : oneLine);
    int bottom = statusLabel.getBottom();

    // Cleared first because paintContent() draws whatever this list holds; without a shown
    // connection it has to stay empty.
    statusChips.clear();
    if (connectedShown) {
        statusChips = statusChipsFor(true, liveOutputShown, state->routingToolBits.load(std::memory_order_relaxed));
    }
    if (!statusChips.empty()) {
        const juce::Font chipFont = editorstyle::font(13.5f);
        const int chipTop = twoLines ? statusLabel.getBottom() + 4 : header.getY() + 28;
        // The x where the first chip row may begin: 12 pixels after the status text when the chips
        // go beside it, or the left margin when they start below a two-line status.
        const int firstLimit = twoLines ? 14 : 28 + textWidth + 12;
        bottom = std::max(bottom, layoutStatusChips(statusChips, W, chipTop, firstLimit, chipFont));
    }
    if (bottom > header.getBottom()) {
        row(area, bottom - header.getBottom());
    }
    return header.getY();
}

void PluginEditor::layoutRecordPanel(juce::Rectangle<int>& area) {
    const int W = layoutWidth;
    const int inner = innerWidth(W);
    auto& recorder = processor.takeRecorder();
    mutedCardArea = {};

    const auto top = row(area, 48);
    const int buttonWidth = std::min(132, inner);
    // The button keeps its width of 132 even when less is available, and is shifted left by half
    // the shortfall to stay centred on its slot. With an inner width of 100 it starts at 0, and
    // its centre, 66, is also the middle of the slot from 16 to 116.
    recordButton.setBounds(16 - (132 - buttonWidth) / 2, top.getY() + 4, 132, 40);
    const int rest = inner - buttonWidth;
    const int gap = std::min(14, rest);
    const int x2 = 16 + buttonWidth + gap;
    takeTimeLabel.setBounds(x2, top.getY(), std::min(76, rest - gap), 25);
    recordStatusLabel.setBounds(x2, top.getY() + 25, rest - gap, 23);
    skip(area, 4);

    // Nothing to describe yet, so the chip row is left out. The bounds are emptied because
    // updateVisibility() shows takeChips in Record mode whether or not there is a take.
    if (!recorder.isRecording() && !recorder.showingTakeWaveform && recorder.takes().empty()) {
        takeChips.setBounds({});
    } else {
        skip(area, 4);
        const auto chips = row(area, 26);
        takeChips.setBounds(18, chips.getY(), std::max(W - 36, 0), 26);
        skip(area, 8);
    }

    const auto wave = row(area, 108);
    wavePanelArea = {16, wave.getY(), inner, wave.getHeight()};
    // The component lies exactly over the rectangle that paintWavePanel() draws, so both must come
    // from the same row.
    waveArea.setBounds(wavePanelArea);

    if (recorder.showingTakeWaveform) {
        skip(area, 9);
        const auto chip = row(area, 32);
        dragChip.setBounds(16, chip.getY(), inner, chip.getHeight());
    }

    const int rows = static_cast<int>(takeList.getRows().size());
    if (rows > 0) {
        skip(area, 12);
        const auto headerRow = row(area, 20);
        const int clearWidth = std::min(90, inner);
        clearListLink.setBounds(16 + inner - clearWidth, headerRow.getY(), clearWidth, headerRow.getHeight());
        sessionHeaderLabel.setBounds(16, headerRow.getY(), inner - clearWidth, headerRow.getHeight());
        skip(area, 4);
        // The list grows up to four rows: 3 takes give 104 pixels, 4 or more give 138.
        const auto list = row(area, std::min(rows, 4) * 34 + 2);
        takeList.setBounds(16, list.getY(), inner, list.getHeight());
    }

    // The note and the undo row share this place, and updateVisibility() makes the same choice by
    // the same member.
    if (undoDeadlineMs == 0) {
        if (unusedNoteLabel.isVisible()) {
            skip(area, 4);
            const auto note = row(area, 19);
            unusedNoteLabel.setBounds(16, note.getY(), inner, note.getHeight());
        }
    } else {
        skip(area, 6);
        const auto undoRow = row(area, 26);
        const int undoWidth = std::min(72, inner);
        undoButton.setBounds(16 + inner - undoWidth, undoRow.getY(), undoWidth, undoRow.getHeight());
        undoNoteLabel.setBounds(16, undoRow.getY(), inner - undoWidth, undoRow.getHeight());
    }

    skip(area, 8);
    const auto folderRow = row(area, 24);
    const int folderWidth = std::min(150, inner);
    recordingsFolderButton.setBounds(16 + inner - folderWidth, folderRow.getY(), folderWidth, folderRow.getHeight());
    folderSizeLabel.setBounds(16, folderRow.getY(), inner - folderWidth, folderRow.getHeight());

    skip(area, 12);
    const auto more = row(area, 32);
    moreSettingsButton.setBounds(16, more.getY(), inner, more.getHeight());

    advancedPanelArea = {};
    settingsSeparators.clear();
    if (advancedOpen) {
        // In Record mode the gain slider is one of the settings rows, so it is placed only while
        // they are open; layoutLivePanel() gives it a row of its own.
        layoutSettingsRows(area, {&deleteUnusedToggle, &nativeRateToggle, &showKeyToggle, &dcFilterToggle, &monoToggle,
                                  &gainSlider});
    }
}

void PluginEditor::layoutLivePanel(juce::Rectangle<int>& area) {
    const int W = layoutWidth;
    const int inner = innerWidth(W);
    if (!state->outputEnabled.load(std::memory_order_relaxed)) {
        // Measured as the label draws it: word-wrapped to the card's full width.
        const int hText = mutedHelpLabel.heightFor(W - 56);
        const int top = area.getY();
        // The offsets below are measured from the card's top and move with the text height. With a
        // text 60 high the card is 222 high, its last link ends at 212, and the row taken from the
        // area is 232, which leaves 10 pixels under the card.
        mutedCardArea = {16, top, W - 32, hText + 162};
        row(area, hText + 172);
        mutedTitleLabel.setBounds(28, top + 10, W - 56, 22);
        mutedHelpLabel.setBounds(28, top + 34, W - 56, hText + 4);
        showMeHowLink.setBounds(28, top + hText + 44, W - 56, 20);
        enableOutputButton.setBounds(W / 2 - 120, top + hText + 72, 240, 28);
        alwaysEnableToggle.setBounds(28, top + hText + 106, W - 56, 22);
        useRecordInsteadLink.setBounds(28, top + hText + 132, W - 56, 20);
    } else {
        mutedCardArea = {};
        const auto outputRow = row(area, 26);
        const int titleWidth = std::min(180, inner);
        // Starts 14 pixels in to leave room for the lamp that paintContent() draws beside the
        // label, and is 14 narrower so that it still ends where the title's share of the row ends.
        outputTitleLabel.setBounds(30, outputRow.getY(), std::max(titleWidth, 14) - 14, outputRow.getHeight());
        const int muteWidth = std::min(100, inner - titleWidth);
        muteOutputButton.setBounds(16 + inner - muteWidth, outputRow.getY(), muteWidth, outputRow.getHeight());
        skip(area, 4);
    }

    const auto gainRow = row(area, 26);
    const int captionWidth = std::min(56, inner);
    gainCaptionLabel.setFont(editorstyle::font(14.5f));
    gainCaptionLabel.setBounds(16, gainRow.getY(), captionWidth, 26);
    gainSlider.setBounds(16 + captionWidth, gainRow.getY(), inner - captionWidth, 26);

    skip(area, 4);
    skip(area, 8);
    const auto more = row(area, 32);
    moreSettingsButton.setBounds(16, more.getY(), inner, more.getHeight());

    advancedPanelArea = {};
    settingsSeparators.clear();
    if (advancedOpen) {
        layoutSettingsRows(area, {&startWithOutputOnToggle, &dcFilterToggle, &monoToggle});
    }

    skip(area, 4);
    skip(area, 4);
    const auto hint = row(area, 19);
    routingHintLabel.setBounds(16, hint.getY(), inner, hint.getHeight());
    const auto guide = row(area, 21);
    guideLink.setBounds(16, guide.getY(), inner, guide.getHeight());
}

// Stacks the rows with its own y and takes the finished panel from the area in one step at the
// end. Three rows of 44 make a panel of 2 + 132 + 2 = 136 pixels. The caller chooses the rows,
// which have to match those updateVisibility() shows for the mode, or the panel gets gaps.
void PluginEditor::layoutSettingsRows(juce::Rectangle<int>& area, const std::vector<juce::Component*>& rows) {
    settingsSeparators.clear();
    const int inner = std::max(area.getWidth() - 32, 0);
    const int top = area.getY();
    int y = top + 2;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            // The line lies on the top pixel of the row it precedes and adds no height, so the
            // first row has none.
            settingsSeparators.push_back({28, y, inner - 24, 1});
        }
        if (rows[i] == &gainSlider) {
            const int captionWidth = std::min(46, inner - 24);
            gainCaptionLabel.setFont(editorstyle::font(14.5f));
            gainCaptionLabel.setBounds(28, y + 13, captionWidth, 26);
            gainSlider.setBounds(28 + captionWidth, y + 13, inner - 24 - captionWidth, 26);
            y += 52;
        } else {
            // A toggle's height depends on the width it gets; a component of another kind falls
            // back to 52, the height of the gain row.
            auto* toggle = dynamic_cast<juce::ToggleButton*>(rows[i]);
            const int height = toggle != nullptr ? rowSwitchHeight(*toggle, inner - 24) : 52;
            rows[i]->setBounds(28, y, inner - 24, height);
            y += height;
        }
    }
    advancedPanelArea = {16, top, inner, y + 2 - top};
    row(area, advancedPanelArea.getHeight());
}

} // namespace quavermint
