/*
 * Runs a caller-supplied measurement on one thread that is started on demand. Requests reach it as
 * a flag under the mutex, so several made before it wakes collapse into one measurement. Results
 * come back through a single atomic slot, where a newer value overwrites an unread one.
 */
#include "app/vst/takes/FolderSizeScanner.h"

namespace quavermint {

FolderSizeScanner::FolderSizeScanner(std::function<std::int64_t()> measureFolder) : measure(std::move(measureFolder))
{
}

FolderSizeScanner::~FolderSizeScanner()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
}

void FolderSizeScanner::request()
{
    {
        std::lock_guard lock(mutex);
        requested = true;
    }
    if (!thread.joinable()) {
        thread = std::thread([this] { run(); });
    }
    wake.notify_one();
}

std::optional<std::int64_t> FolderSizeScanner::takeResult()
{
    // Acquire: pairs with the scanner's release store of the measured value.
    const std::int64_t bytes = result.exchange(-1, std::memory_order_acquire);
    if (bytes < 0) {
        return std::nullopt;
    }
    return bytes;
}

void FolderSizeScanner::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return requested || stopping; });
        if (stopping) {
            return;
        }
        // Cleared before measuring, so a request that arrives meanwhile sets it again and causes
        // another round.
        requested = false;
        lock.unlock();
        const std::int64_t bytes = measure ? measure() : 0;
        // A negative size is stored as 0, because a negative value in the slot means no result.
        result.store(bytes < 0 ? 0 : bytes, std::memory_order_release);
        lock.lock();
    }
}

} // namespace quavermint
