/*
 * Keeps what the capture side remembers between runs: the user's chosen path per device, verdicts
 * on deaf taps, whether a device and channel pair is proven, and markers for things already
 * reported. Device facts are keyed by UID together with channel count, and an empty UID is neither
 * looked up nor stored. The preference and verdict functions load their rows anew on each call, so
 * no copy is held here. Failures are not reported to callers: reads fall back to a default answer
 * and writes return nothing.
 */
#include "platform/capture/CapturePathFiles.h"

#include "core/telemetry/Sentry.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/AtomicFileWrite.h"
#include "core/util/CapturePathPreferences.h"
#include "core/util/DiagPairPath.h"
#include "core/util/TapVerdicts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace quavermint {
namespace {

std::int64_t unixNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool sameRow(const TapVerdict& row, const std::string& deviceUid, std::int32_t channels)
{
    return row.channels == channels && row.deviceUid == deviceUid;
}

} // namespace

std::uint32_t userCapturePathFor(const std::string& deviceUid, std::int32_t channels)
{
    if (deviceUid.empty()) {
        return kCapturePathAuto;
    }
    const std::vector<CapturePathPreference> rows = loadCapturePathPreferences();
    // An exact match on device and channel count wins, the first such row if there are several.
    for (const CapturePathPreference& row : rows) {
        if (row.deviceUid == deviceUid && static_cast<std::int64_t>(row.channels) == channels) {
            return row.mode;
        }
    }
    // Otherwise the device's last row decides, whatever its channel count: with rows for 2 and
    // then 6 channels, a query for 8 takes the mode of the 6-channel row.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (row->deviceUid == deviceUid) {
            return row->mode;
        }
    }
    return kCapturePathAuto;
}

bool hasRecentDeafVerdict(const std::string& deviceUid, std::int32_t channels, std::int64_t nowUnixSeconds)
{
    // The negative check must come before the cast below, which would turn -1 into 4294967295.
    if (deviceUid.empty() || channels < 0) {
        return false;
    }
    return capturePathStateFor(deviceUid, static_cast<std::uint32_t>(channels), tapVerdictsFile(), nowUnixSeconds);
}

bool hasRecentDeafVerdict(const std::string& deviceUid, std::int32_t channels)
{
    return hasRecentDeafVerdict(deviceUid, channels, unixNow());
}

void recordDeafVerdict(const std::string& deviceUid, std::int32_t channels, std::int64_t nowUnixSeconds)
{
    if (deviceUid.empty()) {
        return;
    }
    std::vector<TapVerdict> rows = loadTapVerdicts();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const TapVerdict& r) { return sameRow(r, deviceUid, channels); });
    if (row != rows.end()) {
        // Refreshing the time in place keeps one row per pair, however often the verdict recurs.
        row->unixTime = nowUnixSeconds;
    } else {
        rows.push_back(TapVerdict{nowUnixSeconds, channels, deviceUid});
    }
    saveTapVerdicts(rows);
}

void recordDeafVerdict(const std::string& deviceUid, std::int32_t channels)
{
    recordDeafVerdict(deviceUid, channels, unixNow());
}

void clearDeafVerdict(const std::string& deviceUid, std::int32_t channels)
{
    if (deviceUid.empty()) {
        return;
    }
    std::vector<TapVerdict> rows = loadTapVerdicts();
    const auto dropped = std::erase_if(rows, [&](const TapVerdict& r) { return sameRow(r, deviceUid, channels); });
    // The file is left untouched when no row matched.
    if (dropped > 0) {
        saveTapVerdicts(rows);
    }
}

bool pairProven(const std::string& deviceUid, std::int32_t channels)
{
    if (deviceUid.empty() || channels < 0) {
        return false;
    }
    const std::string path = diagPairPath(deviceUid, static_cast<std::uint32_t>(channels));
    if (path.empty()) {
        return false;
    }
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, which then
    // reads as not proven.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char first = 0;
    const ssize_t got = ::read(fd, &first, 1);
    ::close(fd);
    // Only the first byte matters; an empty file or a failed read counts as not proven.
    return got == 1 && first == '1';
}

void writePairFile(const std::string& deviceUid, std::int32_t channels, bool proven)
{
    // Stricter than pairProven, which also accepts 0 channels.
    if (deviceUid.empty() || channels <= 0) {
        return;
    }
    const std::string path = diagPairPath(deviceUid, static_cast<std::uint32_t>(channels));
    if (path.empty()) {
        return;
    }
    std::error_code ignored;
    // The error is dropped because the directory usually exists already; if it could not be made,
    // the write below has no place to go.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    util::replaceFileAtomically(path, proven ? "1" : "0");
}

bool seenOnce(const std::string& key, const std::string& detail)
{
    const std::optional<std::filesystem::path> home = homeFromEnvironment();
    // Without a home folder nothing can be remembered, so each call answers as if it were the
    // first.
    if (!home) {
        return true;
    }
    char name[64];
    // The hash covers key and detail, which gives each detail its own marker and keeps its
    // characters out of the file name. The dash, 16 hex digits, ".seen" and the final NUL take 23
    // of the 64 bytes, so a key must stay within 41 bytes to fit whole.
    std::snprintf(name, sizeof name, "%s-%016llx.seen", key.c_str(),
                  static_cast<unsigned long long>(diagPairHash(key + "|" + detail)));
    const std::string folder = home->string() + "/Library/Application Support/Quavermint/diag";
    const std::string marker = folder + "/" + name;
    struct stat info {};
    // The marker's existence alone is the record; its content is never read. lstat does not follow
    // links, so even a dangling link counts as seen.
    if (::lstat(marker.c_str(), &info) == 0) {
        return false;
    }
    ::mkdir(folder.c_str(), 0700); // only the last level, as the markers always were
    // O_EXCL creates the marker only if it is still absent. A failure here does not change the
    // answer: the caller still gets true, and a later call may get it again.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, "1", 1);
        (void)written;
        ::close(fd);
    }
    return true;
}

void reportPathSwitch(const std::string& reason, const std::string& deviceName, std::int64_t channels,
                      std::int64_t toDefault, std::int64_t elsewhere, bool proven)
{
    // Values are sent as text, with an empty device name replaced by "unknown" so that the field
    // is never blank.
    sentry::captureFunnelEvent("funnel.capture.path_switch",
                               {{"reason", reason},
                                {"device", deviceName.empty() ? std::string("unknown") : deviceName},
                                {"channels", std::to_string(channels)},
                                {"to_default", std::to_string(toDefault)},
                                {"elsewhere", std::to_string(elsewhere)},
                                {"proven", proven ? "1" : "0"}});
}

} // namespace quavermint
