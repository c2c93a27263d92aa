/*
 * Keeps reports as files in a folder and lets several processes share them without a lock: a
 * rename marks a file as taken by one process id. claim adds the mark, release takes it off, and
 * recoverAbandonedClaims takes it off for owners that have died. Claimed names no longer end in
 * .json, so pendingEvents, and with it prune, passes over files being worked on.
 */
#include "core/telemetry/ReportStore.h"

#include "core/util/AtomicFileWrite.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quavermint::reporting {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClaimMark = ".claimed-";

bool processRuns(pid_t pid) {
    // Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
    // may not be signalled. Zero and negative ids are ruled out first because kill reads them as
    // process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // A folder that cannot be opened gives an empty list; a failed step ends the walk with the
    // files found so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) {
            files.push_back(it->path());
        }
    }
    return files;
}

fs::file_time_type modified(const fs::path& file) {
    std::error_code error;
    const auto time = fs::last_write_time(file, error);
    return error ? fs::file_time_type::min() : time;
}

} // namespace

ReportStore::ReportStore(fs::path database) : database_(std::move(database)) {}

bool ReportStore::prepare() const {
    std::error_code error;
    for (const fs::path& folder : {eventsDir(), crashesDir(), sessionsDir()}) {
        fs::create_directories(folder, error);
        if (error || !fs::is_directory(folder, error)) {
            return false;
        }
    }
    return true;
}

std::optional<fs::path> ReportStore::writeEvent(const std::string& id, const std::string& json) const {
    const fs::path target = eventsDir() / (id + ".json");
    if (!util::replaceFileAtomically(target, json)) {
        return std::nullopt;
    }
    return target;
}

std::vector<fs::path> ReportStore::pendingEvents() const {
    std::vector<fs::path> events;
    for (const fs::path& file : filesIn(eventsDir())) {
        if (file.extension() == ".json") {
            events.push_back(file);
        }
    }
    std::sort(events.begin(), events.end(),
              [](const fs::path& a, const fs::path& b) { return modified(a) < modified(b); });
    return events;
}

void ReportStore::prune(size_t keep) const {
    const std::vector<fs::path> events = pendingEvents();
    // Adding keep to i avoids size() - keep, which would wrap with fewer files: 103 files and keep
    // 100 remove indexes 0 to 2, 40 files remove none.
    for (size_t i = 0; i + keep < events.size(); ++i) {
        std::error_code ignored;
        fs::remove(events[i], ignored);
    }
}

std::optional<fs::path> ReportStore::claim(const fs::path& file) const {
    // a.json taken by process 4321 becomes a.json.claimed-4321.
    const fs::path claimed = file.string() + kClaimMark + std::to_string(::getpid());
    std::error_code error;
    // rename() is atomic: of several processes claiming one file, exactly one finds it.
    fs::rename(file, claimed, error);
    if (error) {
        return std::nullopt;
    }
    return claimed;
}

void ReportStore::release(const fs::path& claimed, const fs::path& original) const {
    std::error_code ignored;
    // If this fails, the file keeps its claimed name until recoverAbandonedClaims finds this
    // process gone.
    fs::rename(claimed, original, ignored);
}

void ReportStore::recoverAbandonedClaims() const {
    for (const fs::path& folder : {eventsDir(), crashesDir()}) {
        for (const fs::path& file : filesIn(folder)) {
            const std::string name = file.filename().string();
            const auto mark = name.rfind(kClaimMark);
            if (mark == std::string::npos) {
                continue;
            }
            // atoi gives 0 when no number follows the mark; processRuns rejects 0, so such a file
            // is given back too.
            const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + mark + std::strlen(kClaimMark)));
            if (!processRuns(owner)) {
                release(file, folder / name.substr(0, mark));
            }
        }
    }
}

std::optional<std::string> readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace quavermint::reporting
