/*
 * Draws the takes as a scrolling table and turns mouse input into callbacks. The owner supplies
 * the rows through setRows; clicks, drags and renames are reported by take index, and the list
 * itself alters neither takes nor selection. A row is a position in rows, while a takeIndex names
 * a take, and rowOfTake leads from the second to the first. Hover, press and release share
 * hitTest. Scrolling and resizing go back through setRows, which keeps the scroll position and the
 * rename field in step. An open rename is marked by editingIndex being 0 or more.
 */
#include "app/vst/editor/TakeList.h"

#include "app/vst/editor/X11InputFocus.h"

#include "app/picker/PaintedTexts.h"

#include <cmath>

using quavermint::picker::paintText;
using quavermint::picker::paintFittedText;
using quavermint::picker::TextCut;

namespace quavermint {
namespace {

using Layout = TakeListLayout;

// Colours are written as alpha, red, green and blue, each fully opaque.
constexpr juce::uint32 kListFill = 0xff242426;
constexpr juce::uint32 kSelectedRow = 0xff313134;
constexpr juce::uint32 kHoveredRow = 0xff2b2b2e;
constexpr juce::uint32 kSeparator = 0xff343437;
constexpr juce::uint32 kHoverSquare = 0xff3a3a3e;
constexpr juce::uint32 kAccent = 0xff0a84ff;
constexpr juce::uint32 kText = 0xffe0e0e0;
constexpr juce::uint32 kIdleIcon = 0xffb4b4b8;
constexpr juce::uint32 kGreyText = 0xff9a9a9e;
constexpr juce::uint32 kUsedDot = 0xff4caf50;
constexpr juce::uint32 kUnusedRing = 0xff8a8a8e;
constexpr juce::uint32 kDeleteHover = 0xffff7a70;
constexpr juce::uint32 kBorder = 0xff3a3a3a;
constexpr juce::uint32 kTrack = 0xff2e2e31;
constexpr juce::uint32 kThumbActive = 0xffa3a3a8;
constexpr juce::uint32 kThumb = 0xff6e6e73;

// The end is exclusive, so of two columns that touch, only one claims the pixel between them.
bool within(int x, int start, int width) {
    return x >= start && x < start + width;
}

} // namespace

TakeList::TakeList() {
    renameEditor.setFont(juce::Font(13.5f));
    renameEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff1a1a1c));
    renameEditor.setColour(juce::TextEditor::textColourId, juce::Colour(0xffe0e0e0));
    renameEditor.setColour(juce::TextEditor::outlineColourId, juce::Colour(kAccent));
    renameEditor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(kAccent));
    renameEditor.setIndents(6, 4);
    // Limits only the length; no set of allowed characters is given, so any may be typed.
    renameEditor.setInputRestrictions(kMaxNameLength);
    renameEditor.onReturnKey = [this] { finishRename(true); };
    // Losing the focus commits like Return does; only Escape drops the typed text.
    renameEditor.onFocusLost = [this] { finishRename(true); };
    renameEditor.onEscapeKey = [this] { finishRename(false); };
    // Added hidden; beginRename shows it.
    addChildComponent(renameEditor);
}

TakeList::~TakeList() {
    // The desktop keeps a plain pointer to the listener, which is a member here, so it must be
    // gone before the list is. Removing one that is not registered does nothing.
    juce::Desktop::getInstance().removeGlobalMouseListener(&clickElsewhere);
}

// Rows and scrolling -------------------------------------------------------------------------

void TakeList::setRows(std::vector<TakeListRow>&& newRows) {
    rows = std::move(newRows);
    for (int row = 0; row < rowCount(); ++row) {
        const TakeListRow& r = rows[static_cast<size_t>(row)];
        if (!r.selected || r.takeIndex == lastSelectedIndex) {
            continue;
        }
        // Only a new selection moves the list, so the user may scroll away from the current one.
        lastSelectedIndex = r.takeIndex;
        // Scrolls just far enough to bring the selected row in. If rows 0 to 4 are shown and row 6
        // becomes selected, the first row becomes 6 - 4 = 2; a selected row above the view becomes
        // the first one.
        if (row < firstVisibleRow) {
            firstVisibleRow = row;
        } else if (row >= firstVisibleRow + Layout::kShownRows) {
            firstVisibleRow = row - (Layout::kShownRows - 1);
        }
    }
    // The list may have become shorter. The inner jmax keeps the upper limit at 0 when all rows
    // fit.
    firstVisibleRow = juce::jlimit(0, juce::jmax(rowCount() - Layout::kShownRows, 0), firstVisibleRow);
    // paintRow and getTooltip go by the hovered row, so one past the new end is forgotten.
    if (hoveredRow >= rowCount()) {
        hoveredRow = -1;
        hoveredPart = TakeListPart::None;
    }
    // The edited take may now be in another row, scrolled out of view or gone. The field follows
    // it while it is shown; otherwise the rename is dropped and the typed text is not reported.
    if (editingIndex >= 0) {
        const int row = rowOfTake(editingIndex);
        if (row >= 0 && isShown(row)) {
            renameEditor.setBounds(renameBounds(row));
        } else {
            closeRenameWithoutCommit();
        }
    }
    repaint();
}

void TakeList::scrollTo(int row) {
    // The first row stops where the last page is full: with 12 rows of which 5 fit, the limit is
    // 7. With fewer rows than fit, it is 0.
    const int clamped = juce::jlimit(0, juce::jmax(rowCount(), Layout::kShownRows) - Layout::kShownRows, row);
    if (clamped == firstVisibleRow) {
        return;
    }
    firstVisibleRow = clamped;
    // Runs setRows for its placing of the rename field. It gets a copy because it moves its
    // argument into rows, and moving rows onto itself could lose the contents.
    setRows(std::vector<TakeListRow>(rows));
}

// Returns -1 when no row shows the take, which callers must check before indexing.
int TakeList::rowOfTake(int takeIndex) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (rows[static_cast<size_t>(row)].takeIndex == takeIndex) {
            return row;
        }
    }
    return -1;
}

// Geometry -----------------------------------------------------------------------------------

TakeList::RowRects TakeList::rowLayout(int row) const {
    // The cells of one row in the list's own coordinates. The row counts from the start of rows,
    // so the scroll position is subtracted first.
    const auto c = columns();
    const int top = Layout::rowTop(row - firstVisibleRow);
    const int h = Layout::kRowHeight;
    return {{Layout::kPadding, top, c.playW, h}, {c.nameX, top, c.nameW, h}, {c.lenX, top, c.lenW, h},
            {c.statusX, top, c.statusW, h},      {c.delX, top, c.delW, h},   {c.menuX, top, c.menuW, h}};
}

// Names the row and part under a point. The row is -1 outside the rows and on the scroll bar;
// otherwise it is a valid index into rows, which mouseDoubleClick relies on.
std::pair<int, TakeListPart> TakeList::hitTest(juce::Point<int> point) const {
    const int w = getWidth();
    const int h = getHeight();
    const int n = rowCount();
    if (Layout::hasScrollBar(n) && point.x >= w - Layout::kScrollStrip) {
        const int top = Layout::thumbY(h, n, firstVisibleRow);
        // The two rightmost pixels of the strip count as track even beside the thumb.
        const bool onThumb = point.y >= top && point.y < top + Layout::thumbHeight(h, n) && point.x < w - 2;
        return {-1, onThumb ? TakeListPart::ScrollThumb : TakeListPart::ScrollTrack};
    }
    // Needed because integer division rounds towards zero: y = 0 would give -1 / kRowHeight = 0
    // and so count as the first row.
    if (point.y <= 0) {
        return {-1, TakeListPart::None};
    }
    const int row = firstVisibleRow + (point.y - 1) / Layout::kRowHeight;
    if (row >= n || point.y >= Layout::kRowsEnd) {
        return {-1, TakeListPart::None};
    }
    const auto c = columns();
    const int x = point.x;
    if (within(x, Layout::kPadding, c.playW)) {
        return {row, TakeListPart::Play};
    }
    if (within(x, c.delX, c.delW)) {
        return {row, TakeListPart::Delete};
    }
    if (within(x, c.menuX, c.menuW)) {
        return {row, TakeListPart::Menu};
    }
    if (within(x, c.nameX, c.nameW)) {
        return {row, TakeListPart::Name};
    }
    // What is left is the length, the status and the gaps between columns, which behave as the row
    // in general.
    return {row, TakeListPart::Row};
}

// Mouse --------------------------------------------------------------------------------------

void TakeList::mouseMove(const juce::MouseEvent& event) {
    const auto [row, part] = hitTest(event.getPosition());
    // The hand cursors set apart what is clicked from what can be dragged out. The scroll bar and
    // empty space keep the normal arrow.
    switch (part) {
    case TakeListPart::Play:
    case TakeListPart::Delete:
    case TakeListPart::Menu:
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
        break;
    case TakeListPart::Row:
    case TakeListPart::Name:
        setMouseCursor(juce::MouseCursor::DraggingHandCursor);
        break;
    default:
        setMouseCursor(juce::MouseCursor::NormalCursor);
        break;
    }
    // Repaints only when the pointer reaches another row or part, not at every pixel it moves.
    if (row != hoveredRow || part != hoveredPart) {
        hoveredRow = row;
        hoveredPart = part;
        repaint();
    }
}

void TakeList::mouseExit(const juce::MouseEvent&) {
    hoveredRow = -1;
    hoveredPart = TakeListPart::None;
    repaint();
}

void TakeList::mouseDown(const juce::MouseEvent& event) {
    const auto position = event.getPosition();
    // The press is remembered for the whole gesture: mouseDrag goes by where it began, and mouseUp
    // compares it with where it ends.
    std::tie(pressedRow, pressedPart) = hitTest(position);
    dragStarted = false;
    if (pressedPart == TakeListPart::ScrollTrack) {
        // A press on the track moves one page towards the pointer; scrollTo limits it at both
        // ends.
        const bool aboveThumb = position.y < Layout::thumbY(getHeight(), rowCount(), firstVisibleRow);
        scrollTo(firstVisibleRow + (aboveThumb ? -Layout::kShownRows : Layout::kShownRows));
    } else if (pressedPart == TakeListPart::ScrollThumb) {
        // Remembers where on the thumb the press landed, so the thumb does not jump to the pointer
        // when the drag begins.
        thumbGrabOffset = position.y - Layout::thumbY(getHeight(), rowCount(), firstVisibleRow);
    }
}

void TakeList::mouseDrag(const juce::MouseEvent& event) {
    if (pressedPart == TakeListPart::ScrollThumb) {
        // The distance the thumb can travel, with 4 pixels free above and below. The lower limit
        // of 1 keeps the division below valid in a very short list.
        int span = getHeight() - Layout::thumbHeight(getHeight(), rowCount()) - 8;
        if (span < 2) {
            span = 1;
        }
        // Turns the thumb's top edge into a first row. With 10 rows hidden and a span of 100, a
        // top edge at 54 gives 10 * 50 / 100 = 5. The leading double keeps the fraction for
        // nearbyint to round, and scrollTo limits positions beyond the ends.
        const double position = static_cast<double>(rowCount() - Layout::kShownRows) *
                                (event.getPosition().y - thumbGrabOffset - 4) / span;
        scrollTo(static_cast<int>(std::nearbyint(position)));
        return;
    }
    const bool onRow = pressedPart == TakeListPart::Row || pressedPart == TakeListPart::Name;
    // Moves of less than 4 pixels stay a click. Nothing is dragged out while a name is being
    // edited.
    if (!onRow || dragStarted || event.getDistanceFromDragStart() < 4 || editingIndex >= 0) {
        return;
    }
    dragStarted = true; // one drag-out per press
    // The rows may have been replaced since the press, so the index is checked again.
    if (onDragOut && pressedRow >= 0 && pressedRow < rowCount()) {
        onDragOut(rows[static_cast<size_t>(pressedRow)].takeIndex);
    }
}

void TakeList::mouseUp(const juce::MouseEvent& event) {
    // The press is copied and cleared before any callback runs, so a callback that leads back into
    // the list finds no press pending.
    const int row = pressedRow;
    const TakeListPart part = pressedPart;
    pressedRow = -1;
    pressedPart = TakeListPart::None;
    repaint();
    // A row of -1 covers the scroll bar and empty space, and a press that became a drag is not a
    // click as well.
    if (row < 0 || dragStarted || row >= rowCount()) {
        return;
    }
    // A click counts only when released on the row and part where it began, so sliding off a
    // button cancels it.
    if (hitTest(event.getPosition()) != std::make_pair(row, part)) {
        return;
    }
    const int takeIndex = rows[static_cast<size_t>(row)].takeIndex;
    switch (part) {
    case TakeListPart::Row:
    case TakeListPart::Name:
        if (onSelect) {
            onSelect(takeIndex);
        }
        break;
    case TakeListPart::Play:
        if (onPlay) {
            onPlay(takeIndex);
        }
        break;
    case TakeListPart::Delete:
        if (onDelete) {
            onDelete(takeIndex);
        }
        break;
    case TakeListPart::Menu:
        if (onMenu) {
            const auto c = columns();
            // The menu cell is passed in the list's own coordinates, as a place to open the menu
            // at.
            onMenu(takeIndex, {c.menuX, Layout::rowTop(row - firstVisibleRow), c.menuW, Layout::kRowHeight});
        }
        break;
    default:
        break;
    }
}

void TakeList::mouseDoubleClick(const juce::MouseEvent& event) {
    // JUCE calls this after the second release, so onSelect has already run for both clicks. The
    // point is tested anew because those calls may have changed the rows.
    const auto [row, part] = hitTest(event.getPosition());
    if (part == TakeListPart::Name) {
        beginRename(rows[static_cast<size_t>(row)].takeIndex);
    }
}

void TakeList::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel) {
    // Not passed on: the editor behind the list must not scroll with it.
    if (!Layout::hasScrollBar(rowCount()) || wheel.deltaY == 0.0f) {
        return;
    }
    // One row per wheel event, whatever the size of the delta.
    scrollTo(firstVisibleRow + (wheel.deltaY < 0.0f ? 1 : -1));
}

void TakeList::resized() {
    // The columns depend on the size, so an open rename field has to be placed again.
    setRows(std::vector<TakeListRow>(rows));
}

// Rename -------------------------------------------------------------------------------------

juce::Rectangle<int> TakeList::renameBounds(int row) const {
    const auto c = columns();
    // The field reaches 2 pixels beyond the name column on either side.
    return {c.nameX - 2, Layout::kRowHeight * (row - firstVisibleRow) + 5, c.nameW + 4, 26};
}

void TakeList::beginRename(int takeIndex) {
    int row = rowOfTake(takeIndex);
    if (row < 0) {
        return;
    }
    // The row is brought into view before the field is placed. scrollTo may stop short of making
    // it the first row, but it is shown all the same: with 12 rows of which 5 fit, asking for row
    // 10 shows rows 7 to 11.
    if (!isShown(row)) {
        scrollTo(row);
    }
    editingIndex = takeIndex;
    renameEditor.setText(rows[static_cast<size_t>(row)].name, juce::dontSendNotification);
    renameEditor.setBounds(renameBounds(row));
    renameEditor.setVisible(true);
    // Typing must reach the field inside a workstation's window too: take the X input focus first.
    takeX11InputFocus(renameEditor);
    renameEditor.grabKeyboardFocus();
    // With everything selected, the first key typed replaces the old name.
    renameEditor.selectAll();
    // A click on something that does not take the keyboard focus would not end the rename, so
    // clicks are watched across the whole application until finishRename or
    // closeRenameWithoutCommit stops it.
    juce::Desktop::getInstance().addGlobalMouseListener(&clickElsewhere);
    repaint();
}

void TakeList::ClickElsewhere::mouseDown(const juce::MouseEvent& event) {
    juce::Component* clicked = event.eventComponent;
    // The field's own child components count as inside it, so clicking them leaves the rename
    // open.
    if (clicked != &list.renameEditor && !list.renameEditor.isParentOf(clicked)) {
        list.finishRename(true);
    }
}

void TakeList::finishRename(bool commit) {
    // Several events can end the same rename, such as Return and the loss of focus that follows
    // it. The first one does the work and the rest return here.
    if (editingIndex < 0) {
        return;
    }
    const int takeIndex = editingIndex;
    // Must be cleared before the field is hidden: hiding it loses the focus, and onFocusLost would
    // otherwise report the name a second time, or commit it after Escape.
    editingIndex = -1;
    juce::Desktop::getInstance().removeGlobalMouseListener(&clickElsewhere);
    const juce::String text = renameEditor.getText();
    renameEditor.setVisible(false);
    if (commit && onRename) {
        onRename(takeIndex, text);
    }
    repaint();
}

void TakeList::closeRenameWithoutCommit() {
    // Cleared first for the same reason as in finishRename, so the loss of focus does not commit
    // the text being dropped.
    editingIndex = -1;
    juce::Desktop::getInstance().removeGlobalMouseListener(&clickElsewhere);
    renameEditor.setVisible(false);
    renameEditor.clear();
    repaint();
}

// Painting -----------------------------------------------------------------------------------

void TakeList::paint(juce::Graphics& g) {
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(juce::Colour(kListFill));
    g.fillRoundedRectangle(bounds, 8.0f);
    {
        // Row backgrounds are plain rectangles and would cover the rounded corners, so they are
        // clipped. The block ends the clipping before the border and the scroll bar are drawn.
        juce::Graphics::ScopedSaveState clip(g);
        juce::Path inner;
        inner.addRoundedRectangle(bounds.reduced(1.0f), 7.0f);
        g.reduceClipRegion(inner);
        const auto c = columns();
        for (int row = firstVisibleRow; row < rowCount() && row < firstVisibleRow + Layout::kShownRows; ++row) {
            paintRow(g, row, c);
        }
    }
    g.setColour(juce::Colour(kBorder));
    // The half-pixel inset keeps the one-pixel border within the component.
    g.drawRoundedRectangle(bounds.getX() + 0.5f, bounds.getY() + 0.5f, bounds.getWidth() - 1.0f,
                           bounds.getHeight() - 1.0f, 8.0f, 1.0f);
    if (Layout::hasScrollBar(rowCount())) {
        paintScrollBar(g);
    }
}

void TakeList::paintHoverSquare(juce::Graphics& g, int columnX, int columnW, int top) {
    g.setColour(juce::Colour(kHoverSquare));
    // The square is centred across its column. At 24 high and starting 5 below the top, its middle
    // lies at 5 + 12 = 17, the same centre line paintRow uses for the symbols.
    g.fillRoundedRectangle(static_cast<float>(columnX + (columnW - 24) / 2), static_cast<float>(top + 5), 24.0f, 24.0f,
                           5.0f);
}

void TakeList::paintRow(juce::Graphics& g, int row, const TakeListLayout::Columns& c) {
    const TakeListRow& r = rows[static_cast<size_t>(row)];
    const int shown = row - firstVisibleRow;
    const int top = Layout::rowTop(shown);
    const float cy = static_cast<float>(top + 17);
    const bool hovered = row == hoveredRow;
    auto hoveredOn = [&](TakeListPart part) { return hovered && hoveredPart == part; };

    if (r.selected || hovered) {
        // Selection outranks hover, so a selected row does not change its background under the
        // pointer.
        g.setColour(juce::Colour(r.selected ? kSelectedRow : kHoveredRow));
        g.fillRect(1, top, c.usableWidth - 2, Layout::kRowHeight);
    }
    // The line belongs to the top of a row, so the first one shown has none against the list's
    // edge.
    if (shown > 0) {
        g.setColour(juce::Colour(kSeparator));
        g.fillRect(9, top, c.usableWidth - 18, 1);
    }

    // Play or stop.
    if (hoveredOn(TakeListPart::Play)) {
        paintHoverSquare(g, Layout::kPadding, c.playW, top);
    }
    g.setColour(juce::Colour(r.playing ? kAccent : hoveredOn(TakeListPart::Play) ? kText : kIdleIcon));
    const float playX = static_cast<float>(Layout::kPadding + c.playW / 2);
    if (r.playing) {
        g.fillRoundedRectangle(juce::Rectangle<float>(9.0f, 9.0f).withCentre({playX, cy}), 1.5f);
    } else {
        juce::Path triangle;
        // The triangle reaches 5.5 to the right but only 3.5 to the left, because its weight lies
        // at the flat side. Its centroid ends up half a pixel from the column's centre.
        triangle.addTriangle(playX - 3.5f, cy - 5.5f, playX - 3.5f, cy + 5.5f, playX + 5.5f, cy);
        g.fillPath(triangle);
    }

    // While a name is edited the field stands in its place, and the old name would show around its
    // edges.
    if (r.takeIndex != editingIndex) {
        g.setColour(juce::Colour(kText));
        g.setFont(juce::Font(13.5f, r.selected ? juce::Font::bold : juce::Font::plain));
        paintFittedText(g, *this, r.name, c.nameX, top, c.nameW, Layout::kRowHeight, juce::Justification::centredLeft,
                        1, 0.9f, TextCut::ellipsis);
    }

    g.setFont(juce::Font(13.5f, juce::Font::plain));
    g.setColour(juce::Colour(kGreyText));
    paintText(g, *this, r.lengthText, c.lenX, top, c.lenW, Layout::kRowHeight, juce::Justification::centredLeft, true);

    const bool used = r.draggedOut || r.saved;
    if (used) {
        g.setColour(juce::Colour(kUsedDot));
        g.fillEllipse(static_cast<float>(c.statusX) + 0.5f, cy - 3.5f, 7.0f, 7.0f);
    } else {
        g.setColour(juce::Colour(kUnusedRing));
        // The ring matches the dot in size: 5.8 plus half the 1.2 stroke on each side is 7, and
        // its outer edge also begins 0.5 into the column.
        g.drawEllipse(static_cast<float>(c.statusX) + 1.1f, cy - 2.9f, 5.8f, 5.8f, 1.2f);
    }
    g.setColour(juce::Colour(used ? kText : kGreyText));
    // A take both dragged out and saved reads "Dragged out".
    const char* status = r.draggedOut ? "Dragged out" : r.saved ? "Saved" : "Not used";
    paintText(g, *this, status, c.statusX + 13, top, c.statusW - 13, Layout::kRowHeight,
              juce::Justification::centredLeft, true);

    g.setColour(juce::Colour(kSeparator));
    g.fillRect(c.delX - 5, top + 9, 1, 16);

    // Delete: a waste bin.
    if (hoveredOn(TakeListPart::Delete)) {
        paintHoverSquare(g, c.delX, c.delW, top);
    }
    g.setColour(juce::Colour(hoveredOn(TakeListPart::Delete) ? kDeleteHover : kIdleIcon));
    const float binX = static_cast<float>(c.delX + c.delW / 2);
    g.fillRoundedRectangle(binX - 5.5f, cy - 4.5f, 11.0f, 1.6f, 0.6f);
    g.fillRoundedRectangle(binX - 2.0f, cy - 6.5f, 4.0f, 1.6f, 0.6f);
    juce::Path body;
    // The body is left open at the top, where the lid and its handle drawn above close it.
    body.startNewSubPath(binX - 4.2f, cy - 2.2f);
    body.lineTo(binX - 3.4f, cy + 6.0f);
    body.lineTo(binX + 3.4f, cy + 6.0f);
    body.lineTo(binX + 4.2f, cy - 2.2f);
    g.strokePath(body, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    // Menu: three dots.
    if (hoveredOn(TakeListPart::Menu)) {
        paintHoverSquare(g, c.menuX, c.menuW, top);
    }
    g.setColour(juce::Colour(hoveredOn(TakeListPart::Menu) ? kText : kIdleIcon));
    const float menuX = static_cast<float>(c.menuX + c.menuW / 2);
    for (float dx : {-5.0f, 0.0f, 5.0f}) {
        g.fillEllipse(juce::Rectangle<float>(3.2f, 3.2f).withCentre({menuX + dx, cy}));
    }
}

void TakeList::paintScrollBar(juce::Graphics& g) {
    const int h = getHeight();
    const auto track = Layout::scrollTrack(getWidth(), h);
    g.setColour(juce::Colour(kTrack));
    g.fillRoundedRectangle(track.toFloat(), 4.0f);
    // The pressed part counts too, so the thumb stays bright when the pointer leaves it during a
    // drag.
    const bool active = hoveredPart == TakeListPart::ScrollThumb || pressedPart == TakeListPart::ScrollThumb;
    g.setColour(juce::Colour(active ? kThumbActive : kThumb));
    const juce::Rectangle<int> thumb(track.getX(), Layout::thumbY(h, rowCount(), firstVisibleRow), track.getWidth(),
                                     Layout::thumbHeight(h, rowCount()));
    g.fillRoundedRectangle(thumb.toFloat(), 4.0f);
}

juce::String TakeList::getTooltip() {
    // Relies on the hover state kept by mouseMove and mouseExit. The scroll bar and empty space
    // have row -1 and so no tooltip.
    if (hoveredRow < 0 || hoveredRow >= rowCount()) {
        return {};
    }
    const TakeListRow& r = rows[static_cast<size_t>(hoveredRow)];
    switch (hoveredPart) {
    case TakeListPart::Name:
        return "Drag into your DAW. Double-click to rename.";
    case TakeListPart::Play:
        return r.playing ? "Stop" : "Listen to this take";
    case TakeListPart::Delete:
        return "Delete this take";
    case TakeListPart::Menu:
        return juce::String::fromUTF8("Rename, Save as\xe2\x80\xa6, Show in folder");
    // The rest of the row explains its status, with the same precedence as the status text in
    // paintRow.
    default:
        if (r.draggedOut) {
            return "Dragged out. Kept in the Recordings folder, never deleted for you.";
        }
        if (r.saved) {
            return "Saved a copy. Kept in the Recordings folder, never deleted for you.";
        }
        return "Drag into your DAW";
    }
}

} // namespace quavermint
