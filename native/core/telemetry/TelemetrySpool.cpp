#include "core/telemetry/TelemetrySpool.h"

#include "core/telemetry/TelemetryText.h"
#include "core/util/AtomicFileWrite.h"
#include "core/util/PrivateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quavermint::telemetry {

namespace {

constexpr const char* kClaimInfix = ".claim.";

size_t lineBytes(const SpoolEntry& entry) {
    return std::to_string(entry.epochMs).size() + 1 + entry.json.size() + 1;
}

// The decimal time before the tab, parsed the way strtoll does (leading blanks allowed, trailing
// characters ignored). False when no number is there or it does not fit.
bool parseTime(const std::string& text, long long& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && errno != ERANGE;
}

void writeLine(std::ostream& out, const SpoolEntry& entry) {
    out << entry.epochMs << '\t' << entry.json << '\n';
}

std::string linesOf(const std::deque<SpoolEntry>& entries) {
    std::ostringstream text;
    for (const SpoolEntry& entry : entries) {
        writeLine(text, entry);
    }
    return text.str();
}

// Well-formed lines of a spool or claim file, in order; damaged ones are skipped.
std::deque<SpoolEntry> parseLines(std::istream& in) {
    std::deque<SpoolEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) {
            continue;
        }
        SpoolEntry entry;
        if (!parseTime(line.substr(0, tab), entry.epochMs)) {
            continue;
        }
        entry.json = line.substr(tab + 1);
        if (entry.json.empty() || entry.json.front() != '{' || entry.json.back() != '}') {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// The advisory lock that serialises the processes sharing the file; nothing when the lock file
// could not be opened (the spool then works as before, unshared).
class TelemetrySpool::FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    const int fd_;
};

TelemetrySpool::TelemetrySpool(std::filesystem::path path, size_t maxBytes, long long maxAgeSeconds)
    : path_(std::move(path)), maxBytes_(maxBytes), maxAgeSeconds_(maxAgeSeconds) {
    std::lock_guard lock(mutex_);
    std::error_code ignored;
    if (path_.has_parent_path()) {
        std::filesystem::create_directories(path_.parent_path(), ignored);
    }
    const std::string lockPath = path_.string() + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    FileLock shared(lockFd_);
    loadLocked();
    const size_t before = entries_.size();
    trimLocked(nowEpochMs());
    if (entries_.size() != before) {
        rewriteLocked();
    }
}

TelemetrySpool::~TelemetrySpool() {
    std::lock_guard lock(mutex_);
    if (claimFd_ >= 0) {
        FileLock shared(lockFd_);
        returnClaimLocked();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

void TelemetrySpool::loadLocked() const {
    entries_.clear();
    bytes_ = 0;
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return;
    }
    entries_ = parseLines(in);
    for (const SpoolEntry& entry : entries_) {
        // Counted as the line will be rewritten ("007" becomes "7"), so the byte count always
        // matches the queue; for a line as this spool writes it that is the line's own length.
        bytes_ += lineBytes(entry);
    }
}

bool TelemetrySpool::append(long long epochMs, const std::string& json) {
    std::lock_guard lock(mutex_);
    FileLock shared(lockFd_);
    loadLocked();
    SpoolEntry entry{epochMs, json};
    bytes_ += lineBytes(entry);
    entries_.push_back(entry);
    const size_t queued = entries_.size();
    trimLocked(epochMs);
    if (entries_.size() != queued) {
        // Too old or over the limit: the file is the queue, so what the trim removed goes from it.
        return rewriteLocked();
    }
    util::createPrivateFile(path_);
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    if (!out) {
        return false;
    }
    writeLine(out, entry);
    out.flush();
    return static_cast<bool>(out);
}

std::vector<std::string> TelemetrySpool::peek(size_t n) const {
    std::lock_guard lock(mutex_);
    FileLock shared(lockFd_);
    loadLocked();
    std::vector<std::string> batch;
    for (size_t i = 0; i < n && i < entries_.size(); ++i) {
        batch.push_back(entries_[i].json);
    }
    return batch;
}

std::vector<std::string> TelemetrySpool::claim(size_t n) {
    std::lock_guard lock(mutex_);
    FileLock shared(lockFd_);
    if (claimFd_ >= 0) {
        returnClaimLocked();
    }
    recoverAbandonedClaimsLocked();
    loadLocked();
    const size_t before = entries_.size();
    trimLocked(nowEpochMs());
    if (entries_.size() != before) {
        rewriteLocked();
    }
    std::deque<SpoolEntry> batch;
    for (size_t i = 0; i < n && i < entries_.size(); ++i) {
        batch.push_back(entries_[i]);
    }
    if (batch.empty()) {
        return {};
    }

    // The claim file first: should the process die after it, its events come back from there.
    std::string claimName = path_.string() + kClaimInfix + "XXXXXX";
    const int fd = ::mkostemp(claimName.data(), O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeAll(fd, linesOf(batch))) {
        ::unlink(claimName.c_str());
        ::close(fd);
        return {};
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        popFrontLocked();
    }
    if (!rewriteLocked()) {
        // The events are still in the file: nothing is claimed.
        ::unlink(claimName.c_str());
        ::close(fd);
        return {};
    }
    claimPath_ = claimName;
    claimFd_ = fd;
    claimed_ = std::move(batch);
    std::vector<std::string> jsons;
    for (const SpoolEntry& entry : claimed_) {
        jsons.push_back(entry.json);
    }
    return jsons;
}

void TelemetrySpool::settleClaim(bool taken) {
    std::lock_guard lock(mutex_);
    if (claimFd_ < 0) {
        return;
    }
    FileLock shared(lockFd_);
    if (!taken) {
        returnClaimLocked();
        return;
    }
    ::unlink(claimPath_.c_str());
    ::close(claimFd_);
    claimFd_ = -1;
    claimPath_.clear();
    claimed_.clear();
}

size_t TelemetrySpool::count() const {
    std::lock_guard lock(mutex_);
    FileLock shared(lockFd_);
    loadLocked();
    return entries_.size();
}

size_t TelemetrySpool::sizeBytes() const {
    std::lock_guard lock(mutex_);
    FileLock shared(lockFd_);
    loadLocked();
    return bytes_;
}

void TelemetrySpool::clear() {
    std::lock_guard lock(mutex_);
    FileLock shared(lockFd_);
    entries_.clear();
    bytes_ = 0;
    rewriteLocked();
}

size_t TelemetrySpool::trimLocked(long long nowMs) {
    const long long oldest = nowMs - maxAgeSeconds_ * 1000;
    while (!entries_.empty() && entries_.front().epochMs < oldest) {
        popFrontLocked();
    }
    while (bytes_ > maxBytes_ && !entries_.empty()) {
        popFrontLocked();
    }
    return bytes_;
}

void TelemetrySpool::popFrontLocked() {
    bytes_ -= lineBytes(entries_.front());
    entries_.pop_front();
}

// Writes the queue to a unique temporary sibling and renames it over the file. True only when the
// file now holds exactly the queue; otherwise it keeps its previous contents.
bool TelemetrySpool::rewriteLocked() {
    return util::replaceFileAtomically(path_, linesOf(entries_));
}

// This object's claim goes back to the front of the queue (an upload that did not go through).
void TelemetrySpool::returnClaimLocked() {
    loadLocked();
    for (auto it = claimed_.rbegin(); it != claimed_.rend(); ++it) {
        bytes_ += lineBytes(*it);
        entries_.push_front(*it);
    }
    trimLocked(nowEpochMs());
    if (rewriteLocked()) {
        ::unlink(claimPath_.c_str());
    }
    ::close(claimFd_);
    claimFd_ = -1;
    claimPath_.clear();
    claimed_.clear();
}

// Claim files whose lock is free belong to a process that ended mid-upload: their events go back
// to the front of the queue, oldest first.
void TelemetrySpool::recoverAbandonedClaimsLocked() {
    const std::string prefix = path_.filename().string() + kClaimInfix;
    const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : ".";
    std::error_code error;
    std::deque<SpoolEntry> recovered;
    std::vector<std::filesystem::path> emptied;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || item.path() == claimPath_) {
            continue;
        }
        const int fd = ::open(item.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::ifstream in(item.path(), std::ios::binary);
            std::deque<SpoolEntry> lines = parseLines(in);
            recovered.insert(recovered.end(), lines.begin(), lines.end());
            emptied.push_back(item.path());
        }
        ::close(fd);
    }
    if (emptied.empty()) {
        return;
    }
    loadLocked();
    std::stable_sort(recovered.begin(), recovered.end(),
                     [](const SpoolEntry& a, const SpoolEntry& b) { return a.epochMs < b.epochMs; });
    for (auto it = recovered.rbegin(); it != recovered.rend(); ++it) {
        bytes_ += lineBytes(*it);
        entries_.push_front(*it);
    }
    trimLocked(nowEpochMs());
    if (rewriteLocked()) {
        for (const auto& claimFile : emptied) {
            ::unlink(claimFile.c_str());
        }
    }
}

} // namespace quavermint::telemetry
