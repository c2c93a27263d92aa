#pragma once

#include "app/vst/takes/TakeEntry.h"
#include "app/vst/takes/TakeFolders.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavermint {

// Every take recorded since the plug-in instance was created: selection, rename (side files
// move along), delete with a one-step undo, clearing the list, marking takes as used, and the
// deletion of unused takes when the plug-in closes. Takes are numbered from 1 per instance; the
// list is not saved.
//
// Message thread only. The owner learns about selection changes through the Listener (it shows
// the selected take's waveform and analysis) and tells the list whether a take is recording.
class SessionTakes final {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void takeSelected(const TakeEntry& take) = 0;
        virtual void selectionCleared() = 0;
        // The selected take's file was renamed.
        virtual void selectedTakeMoved(const std::filesystem::path& file) = 0;
    };

    SessionTakes(TakeFolders folders, Listener& listener, std::function<bool()> isRecording);

    // A finished take with at least one frame: moved from the staging folder into the recordings
    // folder, appended with the next number and selected.
    void addFinishedTake(const std::filesystem::path& staged, double lengthSeconds, const TakeInfo& info,
                         double autoEndedAtSeconds, double gapBridgedAtSeconds);
    // Where the staged take now lies: a free name in the recordings folder ("(2)" on a clash), or the
    // staged file itself when it could not be moved.
    std::filesystem::path moveIntoRecordings(const std::filesystem::path& staged);

    // Ignored while recording and for an index outside the list.
    void selectTake(int index);
    void clearSelection();
    // No take selected, without telling the listener: a new take is starting.
    void forgetSelection() { selected = -1; }

    // The take's file when the index is valid and the file exists, else an empty path.
    std::filesystem::path takeFile(int index) const;
    // how 1 = saved, anything else = dragged out. Returns the file, or an empty path (and marks
    // nothing) when the index is invalid or the file is gone.
    std::filesystem::path markTakeUsed(int index, int how);
    // True when the file took the new name. The display name changes in any case.
    bool renameTake(int index, const std::string& name);
    // The take leaves the list at once and is held for undo; its file goes when the next delete,
    // "Clear list", the end of the undo offer or the close commits it.
    void deleteTake(int index);
    bool undoDelete();
    void commitPendingDelete();
    // Hides every take (files stay, numbering goes on). Ignored while recording.
    void clearList();
    // At close: commits a pending delete, then, when `deleteUnused`, deletes every take that was
    // neither dragged out nor saved, listed or not.
    void close(bool deleteUnused);

    const std::vector<TakeEntry>& takes() const { return entries; }
    int selectedIndex() const { return selected; }
    std::int32_t nextTakeId() const { return nextId; }
    bool hasPendingDelete() const { return pendingDelete.has_value(); }

private:
    bool validIndex(int index) const;

    TakeFolders folders;
    Listener& listener;
    std::function<bool()> isRecording;
    std::vector<TakeEntry> entries;
    int selected = -1;
    std::int32_t nextId = 1;
    std::optional<std::pair<int, TakeEntry>> pendingDelete;
};

} // namespace quavermint
