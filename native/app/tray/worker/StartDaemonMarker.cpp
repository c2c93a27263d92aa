/*
 * Consumes a start request at most once per marker: check the folder, open the marker, judge what
 * was opened, delete it.
 */
#include "app/tray/worker/StartDaemonMarker.h"

#include "core/log/Log.h"
#include "platform/os/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quavermint {

bool takeStartDaemonMarker(const std::filesystem::path& runFolder) {
    struct stat folder {};
    // This test comes before preparePrivateFolder so that polling for a request leaves a missing
    // folder missing.
    if (::lstat(runFolder.c_str(), &folder) != 0) {
        return false; // no run folder yet: nobody asked
    }
    if (const int problem = os::preparePrivateFolder(runFolder); problem != 0) {
        QM_LOG_WARN("IPCWorker: ignoring start requests in {}: the folder is not private to us ({})",
                    runFolder.string(), std::strerror(problem));
        return false;
    }
    const std::filesystem::path marker = runFolder / kStartDaemonMarkerName;
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps a FIFO without a writer from
    // hanging the open.
    const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            QM_LOG_WARN("IPCWorker: removing a link in place of the start-daemon marker");
            ::unlink(marker.c_str());
        }
        return false;
    }
    struct stat info {};
    // The type is read from the descriptor, not the path, so it describes the very object that was
    // opened.
    const bool plainFile = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    ::unlink(marker.c_str());
    return plainFile;
}

} // namespace quavermint
