/*
 * Turns the recorder's takes into display rows in one backward pass, counting the unused ones on
 * the way.
 */
#include "app/vst/editor/TakeListRows.h"

#include "app/vst/editor/RecordPanelTexts.h"

namespace quavermint {

TakeListRows takeListRowsFor(const std::vector<TakeEntry>& takes, int selectedIndex,
                             const std::filesystem::path& previewing) {
    TakeListRows out;
    for (int i = static_cast<int>(takes.size()) - 1; i >= 0; --i) {
        const TakeEntry& take = takes[static_cast<size_t>(i)];
        if (!take.used()) {
            ++out.unusedTakes;
        }
        if (!take.listed) {
            continue;
        }
        TakeListRow row;
        // The index in `takes`, not the position in `rows`: with 3 listed takes the first row
        // carries 2.
        row.takeIndex = i;
        row.name = take.displayName.empty() ? "Take " + juce::String(take.id)
                                            : juce::String::fromUTF8(take.displayName.c_str());
        row.lengthText = formatMinutesSeconds(take.lengthSeconds);
        row.draggedOut = take.draggedOut;
        row.saved = take.saved;
        row.selected = i == selectedIndex;
        // Without the empty check, a take with an empty path would count as playing while the
        // preview plays nothing.
        row.playing = !previewing.empty() && previewing == take.file;
        out.rows.push_back(std::move(row));
    }
    return out;
}

} // namespace quavermint
