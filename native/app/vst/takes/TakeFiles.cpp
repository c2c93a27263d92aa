#include "app/vst/takes/TakeFiles.h"

#include "app/vst/takes/TakeSideFiles.h"

#include <array>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

bool isWav(const fs::path& p)
{
    return p.extension() == ".wav";
}

} // namespace

void deleteTakeFiles(const fs::path& take)
{
    if (take.empty()) {
        return;
    }
    std::error_code ignored;
    for (const char* suffix : kSideFileSuffixes) {
        fs::path side = take;
        side += suffix;
        fs::remove(side, ignored);
    }
    fs::remove(take, ignored);
}

std::int64_t wavFolderBytes(const fs::path& folder)
{
    std::int64_t total = 0;
    std::error_code error;
    // Without follow_directory_symlink the walk never enters a linked folder.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code statError;
        const fs::file_status status = it->symlink_status(statError);
        if (statError || !fs::is_regular_file(status) || !isWav(it->path())) {
            continue;
        }
        const std::uintmax_t size = it->file_size(statError);
        if (!statError) {
            total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

int deleteTakesOlderThan(const fs::path& folder, fs::file_time_type cutoff)
{
    std::vector<fs::path> stale;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statError;
        if (!isWav(it->path()) || fs::is_directory(it->symlink_status(statError))) {
            continue;
        }
        const fs::file_time_type modified = it->last_write_time(statError);
        if (!statError && modified < cutoff) {
            stale.push_back(it->path());
        }
    }
    for (const fs::path& take : stale) {
        deleteTakeFiles(take);
    }
    return static_cast<int>(stale.size());
}

} // namespace quavermint
