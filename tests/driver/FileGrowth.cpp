/*
 * Blocks a test until a path exists or a file is large enough, and loads raw floats from a file.
 * Both waits watch the parent folder, test the condition, then sleep in poll until an event or the
 * deadline and test again. Events only wake the loop; the answer comes from the file system, so
 * unrelated changes in the folder do no harm.
 */
#include "driver/FileGrowth.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quavermint::test {

namespace {

// A missing or unreadable file counts as 0 bytes instead of throwing, so waiting for 0 bytes
// succeeds at once.
std::uintmax_t sizeOf(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

bool waitForFileSize(const std::filesystem::path& path, std::uintmax_t bytes, std::chrono::milliseconds limit) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) {
        return sizeOf(path) >= bytes;
    }
    // The folder: the file may not exist yet.
    ::inotify_add_watch(watch, path.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Tested only after the watch is in place: a write between this test and poll then leaves an
    // event queued instead of being missed.
    bool reached = sizeOf(path) >= bytes;
    while (!reached) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Whole milliseconds are compared, so 0.4 ms left counts as 0 and ends the wait.
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            // Empties the queue, or the next poll would return at once for old events. The
            // descriptor is non-blocking, so read fails when nothing is left and the loop ends.
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        reached = sizeOf(path) >= bytes;
    }
    ::close(watch);
    return reached;
}

bool waitForPath(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    std::error_code error;
    if (watch < 0) {
        return std::filesystem::exists(path, error);
    }
    ::inotify_add_watch(watch, path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool there = std::filesystem::exists(path, error);
    while (!there) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        there = std::filesystem::exists(path, error);
    }
    ::close(watch);
    return there;
}

std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The division drops an incomplete last float: 10 bytes give 2 floats and the last 2 bytes are
    // ignored. A file that can't be opened gives an empty vector.
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) {
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    }
    return samples;
}

} // namespace quavermint::test
