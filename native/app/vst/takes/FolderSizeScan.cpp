/*
 * Runs one folder measurement on a thread whose closure owns the path and callback; the destructor
 * joins it after done returns.
 */
#include "app/vst/takes/FolderSizeScan.h"

#include "app/vst/takes/TakeFiles.h"

namespace quavermint {

FolderSizeScan::FolderSizeScan(std::filesystem::path folder, std::function<void(std::int64_t bytes)> done)
    : thread([folder = std::move(folder), done = std::move(done)] { done(wavFolderBytes(folder)); })
{
}

FolderSizeScan::~FolderSizeScan()
{
    thread.join();
}

} // namespace quavermint
