/*
 * Watches the file's folder through inotify and boils the waiting events down to one yes or no.
 * takeChanges() clears watch_ when the folder goes or moves, and from then on answers yes until
 * retry() sets a new watch.
 */
#include "service/SelectionFileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace quavermint {

namespace {
constexpr std::uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
} // namespace

SelectionFileWatch::SelectionFileWatch(std::filesystem::path file)
    : file_(std::move(file)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    retry();
}

SelectionFileWatch::~SelectionFileWatch()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void SelectionFileWatch::retry()
{
    if (fd_ < 0 || watch_ >= 0) {
        return;
    }
    const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    // IN_ONLYDIR makes this fail with -1 when the path is not a folder, which leaves the watch to
    // be retried.
    watch_ = ::inotify_add_watch(fd_, folder.c_str(), kEvents | IN_ONLYDIR);
}

bool SelectionFileWatch::takeChanges()
{
    // Taken before reading, yet the queue is still emptied, so the descriptor does not stay
    // readable.
    bool changed = watch_ < 0;
    if (fd_ < 0) {
        return true;
    }
    alignas(inotify_event) std::array<char, 4096> buffer;
    const std::string name = file_.filename().string();
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* eventName = buffer.data() + at + sizeof(inotify_event);
            if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                if (event.wd == watch_) {
                    // A watch follows a moved folder to its new place, so it is removed by hand.
                    if ((event.mask & IN_MOVE_SELF) != 0) {
                        ::inotify_rm_watch(fd_, watch_);
                    }
                    watch_ = -1; // the folder went or moved: watched again at the next retry
                }
                changed = true;
            } else if ((event.mask & IN_Q_OVERFLOW) != 0 || (event.len > 0 && name == eventName)) {
                changed = true;
            }
            // event.len counts the name with its zero padding, so the step lands on the next
            // event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    return changed;
}

} // namespace quavermint
