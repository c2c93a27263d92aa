#pragma once

// The session's takes as Record mode lists them: at most four rows at a time, each with a play/stop
// button, the name, the length, whether the take was used, a delete and a menu button, and a thin
// scroll bar for more than four rows. It turns gestures into callbacks carrying the row's
// takeIndex and renames in place with a text editor laid over the name: the field takes the X input
// focus (inside a workstation's window too), Return or a press anywhere else commits, Escape cancels. It holds no take data of
// its own: the owner hands in every row with setRows. Message thread.

#include "app/vst/editor/TakeListLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace quavermint {

struct TakeListRow {
    std::int32_t takeIndex = -1; // the take's index in the owner's list, handed back in every callback
    juce::String name;
    juce::String lengthText; // "m:ss"
    bool draggedOut = false;
    bool saved = false;
    bool selected = false;
    bool playing = false;
};

enum class TakeListPart { None = 0, Row = 1, Name = 2, Play = 3, Delete = 4, Menu = 5, ScrollThumb = 6, ScrollTrack = 7 };

class TakeList final : public juce::Component, public juce::TooltipClient {
public:
    static constexpr int kMaxNameLength = 80;

    TakeList();
    ~TakeList() override;

    std::function<void(int)> onSelect;
    std::function<void(int)> onDragOut;
    std::function<void(int)> onPlay;
    std::function<void(int)> onDelete;
    std::function<void(int, juce::Rectangle<int>)> onMenu; // the menu button's column, in list coordinates
    std::function<void(int, juce::String)> onRename;       // the text as typed

    // Replaces the rows. A newly selected row outside the shown window scrolls it into view; an
    // open rename follows its row, or is dropped when the row left the window or the list.
    void setRows(std::vector<TakeListRow>&& rows);
    void beginRename(int takeIndex);

    // (row, part) under a point of the list; row -1 for none. (Component's own hitTest stays.)
    using juce::Component::hitTest;
    std::pair<int, TakeListPart> hitTest(juce::Point<int> point) const;
    void scrollTo(int row);
    void finishRename(bool commit);

    struct RowRects {
        juce::Rectangle<int> play, name, length, status, del, menu;
    };
    RowRects rowLayout(int row) const;

    int getFirstVisibleRow() const { return firstVisibleRow; }
    int getEditingIndex() const { return editingIndex; }
    juce::TextEditor& getRenameEditor() { return renameEditor; }
    const std::vector<TakeListRow>& getRows() const { return rows; }

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    juce::String getTooltip() override;

private:
    int rowCount() const { return static_cast<int>(rows.size()); }
    TakeListLayout::Columns columns() const { return TakeListLayout::columns(getWidth(), rowCount()); }
    int rowOfTake(int takeIndex) const;
    bool isShown(int row) const { return row >= firstVisibleRow && row < firstVisibleRow + TakeListLayout::kShownRows; }
    juce::Rectangle<int> renameBounds(int row) const;
    void closeRenameWithoutCommit();
    void paintRow(juce::Graphics& g, int row, const TakeListLayout::Columns& c);
    void paintScrollBar(juce::Graphics& g);
    void paintHoverSquare(juce::Graphics& g, int columnX, int columnW, int top);

    std::vector<TakeListRow> rows;
    int firstVisibleRow = 0;
    int lastSelectedIndex = -1;
    int hoveredRow = -1;
    TakeListPart hoveredPart = TakeListPart::None;
    int pressedRow = -1;
    TakeListPart pressedPart = TakeListPart::None;
    bool dragStarted = false;
    int thumbGrabOffset = 0;
    juce::TextEditor renameEditor;
    int editingIndex = -1;
    // While a rename is open, a press anywhere but in its field commits it.
    struct ClickElsewhere final : juce::MouseListener {
        explicit ClickElsewhere(TakeList& owner) : list(owner) {}
        void mouseDown(const juce::MouseEvent& event) override;
        TakeList& list;
    } clickElsewhere{*this};
};

} // namespace quavermint
