#pragma once

// The rows the take list shows for the recorder's takes, newest first, and how many takes were
// never used (dragged out or saved), listed or not: the footnote counts those that "Delete unused
// takes at close" would delete. Pure; the editor's refresh hands the rows to its TakeList.

#include "app/vst/editor/TakeList.h"
#include "app/vst/takes/TakeEntry.h"

#include <filesystem>
#include <vector>

namespace quavermint {

struct TakeListRows {
    std::vector<TakeListRow> rows;
    int unusedTakes = 0;
};

// `previewing` is the file the preview plays, empty when it plays nothing.
TakeListRows takeListRowsFor(const std::vector<TakeEntry>& takes, int selectedIndex,
                             const std::filesystem::path& previewing);

} // namespace quavermint
