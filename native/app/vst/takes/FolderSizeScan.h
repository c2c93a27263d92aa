#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

namespace quavermint {

// Measures a folder's takes (wavFolderBytes) on a thread of its own, so that a large or slow
// folder never holds up the message thread. The result goes to `done` on the scan thread; the
// owner hands it over to its own thread. Destroying the scan waits for it to finish.
class FolderSizeScan final {
public:
    FolderSizeScan(std::filesystem::path folder, std::function<void(std::int64_t bytes)> done);
    ~FolderSizeScan();
    FolderSizeScan(const FolderSizeScan&) = delete;
    FolderSizeScan& operator=(const FolderSizeScan&) = delete;

private:
    std::thread thread;
};

} // namespace quavermint
