#pragma once

// Tells the service's main loop when the saved source selection may have changed, without looking
// at the file on a timer: an inotify watch on the file's folder (the file is replaced by rename, so
// the file itself cannot be watched). When the folder cannot be watched (it does not exist yet),
// every question answers "maybe changed" and the watch is tried again at the next retry().
//
// Main thread only.
#include <filesystem>

namespace quavermint {

class SelectionFileWatch final {
public:
    explicit SelectionFileWatch(std::filesystem::path file);
    ~SelectionFileWatch();
    SelectionFileWatch(const SelectionFileWatch&) = delete;
    SelectionFileWatch& operator=(const SelectionFileWatch&) = delete;

    // Readable when events wait; -1 when inotify is not available.
    int descriptor() const { return fd_; }
    // True while changes are reported by events rather than guessed.
    bool watching() const { return watch_ >= 0; }

    // Reads the waiting events without blocking. True when one of them may concern the file (or
    // events were lost, or the watch ended), and always while nothing is watched.
    bool takeChanges();
    // Sets the watch up again when it is not in place.
    void retry();

private:
    std::filesystem::path file_;
    int fd_ = -1;
    int watch_ = -1;
};

} // namespace quavermint
