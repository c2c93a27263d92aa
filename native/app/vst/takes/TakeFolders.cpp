/*
 * Works out the take folders from the application-support path and a marker file holding the
 * user's choice. Nothing is cached: recordingsFolder() reads the marker anew and the staging path
 * is derived from it, so a changed choice takes effect at the next call. Code that needs one
 * consistent answer keeps the result in a local variable. Looking up the recordings folder can
 * also create it on disk.
 */
#include "app/vst/takes/TakeFolders.h"

#include "app/vst/takes/TakeFiles.h"
#include "app/vst/takes/TrimmedText.h"
#include "core/log/Log.h"
#include "core/util/TextFields.h"
#include "core/util/AtomicFileWrite.h"

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

constexpr std::size_t kMarkerLimit = 64 * 1024; // far more than any path
constexpr const char* kStagingName = ".quavermint-tmp";

} // namespace

fs::path readRecordingsFolderMarker(const fs::path& marker)
{
    std::error_code error;
    if (!fs::is_regular_file(marker, error)) {
        return {};
    }
    std::ifstream in(marker, std::ios::binary);
    std::string text(kMarkerLimit, '\0');
    // A marker shorter than the limit makes read() hit the end of the file; gcount() still tells
    // how many bytes arrived, and the padding is cut off.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    fs::path chosen = trimmed(text);
    // A relative path would depend on the current directory of the host process, so it counts as
    // no choice.
    return chosen.is_absolute() ? chosen : fs::path();
}

TakeFolders::TakeFolders(fs::path appSupport) : appSupport(std::move(appSupport)) {}

fs::path TakeFolders::defaultRecordingsFolder() const
{
    return appSupport / "Recordings";
}

fs::path TakeFolders::recordingsFolderMarker() const
{
    return appSupport / ".vst-recordings-dir";
}

fs::path TakeFolders::recordingsFolder() const
{
    const fs::path chosen = readRecordingsFolderMarker(recordingsFolderMarker());
    if (!chosen.empty()) {
        std::error_code error;
        // create_directories returns false for a folder that already exists, so an existing one is
        // accepted first.
        if (fs::is_directory(chosen, error)) {
            return chosen;
        }
        if (fs::create_directories(chosen, error) && !error) {
            return chosen;
        }
    }
    std::error_code ignored;
    fs::create_directories(defaultRecordingsFolder(), ignored);
    return defaultRecordingsFolder();
}

bool TakeFolders::setRecordingsFolder(const fs::path& folder) const
{
    std::error_code error;
    if (folder.empty() || folder.lexically_normal() == defaultRecordingsFolder().lexically_normal()) {
        // Removing a marker that is not there is no error, so choosing the default twice succeeds
        // both times.
        fs::remove(recordingsFolderMarker(), error);
        return !error;
    }
    if (!folder.is_absolute()) {
        QM_LOG_WARN("RecorderEngine: ignoring a recordings folder without an absolute path: {}", folder.string());
        return false;
    }
    fs::create_directories(appSupport, error);
    return util::replaceFileAtomically(recordingsFolderMarker(), folder.string());
}

fs::path TakeFolders::stagingFolderPath() const
{
    return recordingsFolder() / kStagingName;
}

util::OwnFolder TakeFolders::openStagingFolder(std::string& problem) const
{
    return util::OwnFolder::prepare(stagingFolderPath(), problem);
}

fs::path TakeFolders::takeStagingFolder() const
{
    const fs::path staging = stagingFolderPath();
    std::string ignored;
    util::OwnFolder::prepare(staging, ignored);
    return staging;
}

std::int64_t TakeFolders::recordingsFolderBytes() const
{
    return wavFolderBytes(recordingsFolder());
}

int TakeFolders::cleanUpStaleTakes(fs::file_time_type now) const
{
    // With now at 18:00 the cutoff is 12:00: a take modified at 11:59 goes, one from exactly 12:00
    // stays.
    const fs::file_time_type cutoff = now - kStaleAfter;
    const fs::path recordings = recordingsFolder();
    std::vector<fs::path> folders{recordings / kStagingName};
    if (recordings == defaultRecordingsFolder()) {
        folders.push_back(recordings / "tmp");
    }
    int deleted = 0;
    for (const fs::path& folder : folders) {
        std::string problem;
        // A folder that does not open is logged only when a problem text came back, and the loop
        // goes on to the next one.
        const util::OwnFolder own = util::OwnFolder::openExisting(folder, problem);
        if (own) {
            deleted += deleteTakesOlderThan(own, cutoff);
        } else if (!problem.empty()) {
            QM_LOG_WARN("RecorderEngine: not cleaning up stale takes: {}", problem);
        }
    }
    return deleted;
}

} // namespace quavermint
