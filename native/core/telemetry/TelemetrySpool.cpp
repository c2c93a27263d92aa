#include "core/telemetry/TelemetrySpool.h"

#include "core/telemetry/TelemetryText.h"
#include "core/util/AtomicFileWrite.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quavermint::telemetry {

namespace {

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

} // namespace

TelemetrySpool::TelemetrySpool(std::filesystem::path path, size_t maxBytes, long long maxAgeSeconds)
    : path_(std::move(path)), maxBytes_(maxBytes), maxAgeSeconds_(maxAgeSeconds) {
    std::lock_guard lock(mutex_);
    std::error_code ignored;
    if (path_.has_parent_path()) {
        std::filesystem::create_directories(path_.parent_path(), ignored);
    }
    loadLocked();
    const size_t before = entries_.size();
    trimLocked(nowEpochMs());
    if (entries_.size() != before) {
        rewriteLocked();
    }
}

void TelemetrySpool::loadLocked() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return;
    }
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
        // Counted as the line will be rewritten ("007" becomes "7"), so the byte count always
        // matches the queue; for a line as this spool writes it that is the line's own length.
        bytes_ += lineBytes(entry);
        entries_.push_back(std::move(entry));
    }
}

bool TelemetrySpool::append(long long epochMs, const std::string& json) {
    std::lock_guard lock(mutex_);
    SpoolEntry entry{epochMs, json};
    bytes_ += lineBytes(entry);
    entries_.push_back(entry);
    const bool overLimit = bytes_ > maxBytes_;
    trimLocked(epochMs);
    if (overLimit) {
        return rewriteLocked();
    }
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
    std::vector<std::string> batch;
    for (size_t i = 0; i < n && i < entries_.size(); ++i) {
        batch.push_back(entries_[i].json);
    }
    return batch;
}

void TelemetrySpool::drop(size_t n) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < n && !entries_.empty(); ++i) {
        popFrontLocked();
    }
    rewriteLocked();
}

size_t TelemetrySpool::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

size_t TelemetrySpool::sizeBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void TelemetrySpool::clear() {
    std::lock_guard lock(mutex_);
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

// Writes the queue to a unique temporary sibling and renames it over the file: processes that share
// the spool (the plug-in's hosts) never write into one temporary file together. True only when the
// file now holds exactly the queue; otherwise it keeps its previous contents.
bool TelemetrySpool::rewriteLocked() {
    std::ostringstream text;
    for (const SpoolEntry& entry : entries_) {
        writeLine(text, entry);
    }
    return util::replaceFileAtomically(path_, text.str());
}

} // namespace quavermint::telemetry
