/*
 * Creates, measures and deletes the WAV files of takes. One deletion path removes a single take by
 * its path, the other clears old takes out of an OwnFolder; both find the side files by appending
 * suffixes to the take's full name. Failures are skipped or show in the return value, and nothing
 * is logged here.
 */
#include "app/vst/takes/TakeFiles.h"

#include "app/vst/takes/TakeNames.h"
#include "app/vst/takes/TakeSideFiles.h"

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

bool isWav(const fs::path& p)
{
    // The match is exact: "a.WAV" does not count, nor does "a.wav.asd", whose extension is ".asd".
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
    // An error while advancing ends the walk, and the total gathered so far is returned.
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

int createNewTake(const util::OwnFolder& folder, const std::string& stem, fs::path& file)
{
    constexpr int kMaxAttempts = 10000;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const fs::path candidate = numberedChild(folder.path(), stem, ".wav", true, attempt);
        const int fd = folder.createFile(candidate.filename().string());
        if (fd >= 0) {
            file = candidate;
            return fd;
        }
        // Only a name clash moves on to the next number; another error, such as a full disk, ends
        // the search.
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

int deleteTakesOlderThan(const util::OwnFolder& folder, fs::file_time_type cutoff)
{
    int deleted = 0;
    for (const util::OwnFolder::File& file : folder.ownFiles()) {
        if (!isWav(file.name) || file.modified >= cutoff) {
            continue;
        }
        // Side files are found only through the take's name, so removing the take first could
        // strand them if the work stopped halfway.
        for (const char* suffix : kSideFileSuffixes) {
            folder.removeOwnFile(file.name + suffix);
        }
        deleted += folder.removeOwnFile(file.name) ? 1 : 0;
    }
    return deleted;
}

} // namespace quavermint
