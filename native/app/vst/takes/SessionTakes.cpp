/*
 * Keeps the session's finished takes and the files behind them. A take enters through
 * addFinishedTake, which moves its file into the recordings folder and selects it; later calls
 * address it by list index. deleteTake parks the entry in a single slot, from which undoDelete can
 * restore it until the next deletion, a commit or close removes its files. Selection changes are
 * passed to the listener.
 */
#include "app/vst/takes/SessionTakes.h"

#include "app/vst/takes/TakeFiles.h"
#include "app/vst/takes/TakeNames.h"
#include "app/vst/takes/TakeSideFiles.h"
#include "core/log/Log.h"
#include "core/util/NoReplaceMove.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

bool isFile(const fs::path& p)
{
    // The error_code overload makes a path that cannot be examined count as no file instead of
    // throwing.
    std::error_code error;
    return !p.empty() && fs::is_regular_file(p, error);
}

// Appends after the extension: take.wav with .x becomes take.wav.x, whereas replace_extension
// would lose the .wav.
fs::path withSuffix(fs::path p, const char* suffix)
{
    p += suffix;
    return p;
}

// Moves `from` to the first name numbered from `stem` in `folder` that is free when the move
// happens: whatever stands at a name, another user's link or the user's own earlier take, is never
// replaced. Empty when the move failed.
fs::path moveToFreeName(const fs::path& from, const fs::path& folder, const std::string& stem, bool numbersInBrackets)
{
    constexpr int kMaxAttempts = 10000;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const fs::path target = numberedChild(folder, stem, ".wav", numbersInBrackets, attempt);
        switch (util::moveWithoutReplacing(from, target)) {
        case util::MoveOutcome::moved:
            return target;
        case util::MoveOutcome::nameTaken:
            continue;
        case util::MoveOutcome::failed:
            return {};
        }
    }
    return {};
}

} // namespace

SessionTakes::SessionTakes(TakeFolders folders, Listener& listener, std::function<bool()> isRecording)
    : folders(std::move(folders)), listener(listener), isRecording(std::move(isRecording))
{
}

void SessionTakes::addFinishedTake(const fs::path& staged, double lengthSeconds, const TakeInfo& info,
                               double autoEndedAtSeconds, double gapBridgedAtSeconds)
{
    TakeEntry entry;
    entry.id = nextId++;
    // When the move fails the take is still listed, with its file left at the staged path.
    entry.file = moveIntoRecordings(staged);
    entry.lengthSeconds = lengthSeconds;
    entry.info = info;
    entry.autoEndedAtSeconds = autoEndedAtSeconds;
    entry.gapBridgedAtSeconds = gapBridgedAtSeconds;
    entries.push_back(entry);
    QM_LOG_INFO("RecorderEngine: take {} -> {}", entry.id, entry.file.string());
    selectTake(static_cast<int>(entries.size()) - 1);
}

fs::path SessionTakes::moveIntoRecordings(const fs::path& staged)
{
    if (fs::path target = moveToFreeName(staged, folders.recordingsFolder(), staged.stem().string(), true);
        !target.empty()) {
        return target;
    }
    QM_LOG_WARN("RecorderEngine: could not move take into Recordings: {}", staged.string());
    return staged;
}

bool SessionTakes::validIndex(int index) const
{
    return index >= 0 && index < static_cast<int>(entries.size());
}

void SessionTakes::selectTake(int index)
{
    if (isRecording() || !validIndex(index)) {
        return;
    }
    selected = index;
    listener.takeSelected(entries[static_cast<std::size_t>(index)]);
}

void SessionTakes::clearSelection()
{
    selected = -1;
    listener.selectionCleared();
}

fs::path SessionTakes::takeFile(int index) const
{
    if (!validIndex(index) || !isFile(entries[static_cast<std::size_t>(index)].file)) {
        return {};
    }
    return entries[static_cast<std::size_t>(index)].file;
}

fs::path SessionTakes::markTakeUsed(int index, int how)
{
    const fs::path file = takeFile(index);
    if (file.empty()) {
        return {};
    }
    // A how of 1 marks the take saved, any other value dragged out.
    TakeEntry& entry = entries[static_cast<std::size_t>(index)];
    (how == 1 ? entry.saved : entry.draggedOut) = true;
    return file;
}

bool SessionTakes::renameTake(int index, const std::string& name)
{
    if (!validIndex(index)) {
        return false;
    }
    TakeEntry& entry = entries[static_cast<std::size_t>(index)];
    // Stored before the checks below, so a false return from here on means the file kept its name,
    // not that the list did.
    entry.displayName = takeDisplayName(name);
    // A workstation refers to a dragged-out take by its file name: only the list shows the new one.
    if (entry.displayName.empty() || entry.draggedOut || !isFile(entry.file)) {
        return false;
    }
    const std::string base = takeFileBaseName(entry.displayName);
    if (base.empty()) {
        return false;
    }
    // The file already has the wanted name; a move would find that name taken by the take itself.
    if (base + ".wav" == entry.file.filename().string()) {
        return true;
    }
    const fs::path folder = entry.file.parent_path();
    const fs::path target = moveToFreeName(entry.file, folder, base, false);
    if (target.empty()) {
        QM_LOG_WARN("RecorderEngine: could not rename {} to {}", entry.file.string(),
                    nonexistentChild(folder, base, ".wav", false).string());
        return false;
    }
    // Side files follow the name the take finally got, which may be a numbered one. A side file
    // that cannot be moved does not undo the rename.
    for (const char* suffix : kSideFileSuffixes) {
        const fs::path side = withSuffix(entry.file, suffix);
        if (isFile(side)) {
            util::moveWithoutReplacing(side, withSuffix(target, suffix));
        }
    }
    entry.file = target;
    if (index == selected) {
        listener.selectedTakeMoved(target);
    }
    return true;
}

void SessionTakes::deleteTake(int index)
{
    if (!validIndex(index)) {
        return;
    }
    // The slot holds one deletion, so the previous one becomes final first; overwriting it would
    // leave its files on disk with no entry to find them by.
    commitPendingDelete();
    pendingDelete.emplace(index, entries[static_cast<std::size_t>(index)]);
    entries.erase(entries.begin() + index);
    if (!isRecording() && index == selected) {
        // Falls back to the last take still listed. The distance to rend is its index plus one: if
        // entry 3 is the last listed, the distance is 4 and index 3 is selected.
        const auto last = std::find_if(entries.rbegin(), entries.rend(), [](const TakeEntry& e) { return e.listed; });
        if (last != entries.rend()) {
            selectTake(static_cast<int>(std::distance(last, entries.rend())) - 1);
        } else {
            clearSelection();
        }
    } else if (index < selected) {
        // Keeps the same take selected after the shift: with 4 selected, removing 1 leaves it at
        // 3.
        --selected;
    }
}

bool SessionTakes::undoDelete()
{
    if (!pendingDelete) {
        return false;
    }
    auto [index, entry] = std::move(*pendingDelete);
    pendingDelete.reset();
    // The upper bound is the size itself, because insert accepts the end position, where a deleted
    // last take goes back.
    index = std::clamp(index, 0, static_cast<int>(entries.size()));
    entries.insert(entries.begin() + index, std::move(entry));
    // Needed although selectTake follows: while recording, selectTake returns early and the old
    // selection must still point at its take.
    if (selected >= index) {
        ++selected;
    }
    selectTake(index);
    return true;
}

void SessionTakes::commitPendingDelete()
{
    if (!pendingDelete) {
        return;
    }
    const fs::path file = pendingDelete->second.file;
    pendingDelete.reset();
    if (isFile(file)) {
        deleteTakeFiles(file);
    }
    QM_LOG_INFO("RecorderEngine: deleted take {}", file.string());
}

void SessionTakes::clearList()
{
    if (isRecording()) {
        return;
    }
    // Entries are hidden rather than erased, so close can still delete the files of unused ones.
    for (TakeEntry& entry : entries) {
        entry.listed = false;
    }
    clearSelection();
}

void SessionTakes::close(bool deleteUnused)
{
    // A parked take is no longer in entries, so the loop below would miss it; its deletion is
    // completed whatever deleteUnused says.
    commitPendingDelete();
    if (!deleteUnused) {
        return;
    }
    for (const TakeEntry& entry : entries) {
        if (!entry.used() && isFile(entry.file)) {
            deleteTakeFiles(entry.file);
        }
    }
}

} // namespace quavermint
