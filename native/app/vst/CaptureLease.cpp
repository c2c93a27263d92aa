/*
 * Stores a lease as one line of text and decides from its time stamp whether it still counts.
 * Claiming and removing both go through readCaptureLease, so the rules for parsing and freshness
 * are the same for each. The current time is passed in by the caller and compared with a stamp
 * another process may have written, so all of them need the same wall clock, as leaseClockNowMs
 * gives.
 */
#include "app/vst/CaptureLease.h"

#include "core/util/AtomicFileWrite.h"
#include "core/util/TextLines.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <charconv>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCounterMask = 0xFFFFF;
constexpr int kPidShift = 20;

// The next space-separated decimal field of `text`, advancing it past the field and one space.
template <typename Number>
bool takeNumber(std::string_view& text, Number& value) {
    // from_chars skips no leading blanks and reports overflow as an error, so a doubled space or
    // an oversized number makes the whole lease invalid.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    // The end of the text is accepted after a number, so a line without a host name still parses
    // and gives an empty name.
    if (!text.empty()) {
        if (text.front() != ' ') {
            return false;
        }
        text.remove_prefix(1);
    }
    return true;
}

bool isFresh(std::int64_t writtenMs, std::int64_t nowMs) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(nowMs, writtenMs, &age)) {
        return false; // a time stamp near either end of the range: stale by any measure
    }
    // Both limits are exclusive: an age of 2999 ms is fresh and 3000 is stale, and likewise -2999
    // is fresh and -3000 is stale.
    return age < kLeaseLifetimeMs && age > -kLeaseFutureToleranceMs;
}

} // namespace

fs::path captureLeasePath(const fs::path& appSupportFolder) {
    return appSupportFolder / ".vst-capture-lease";
}

std::int64_t leaseClockNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::uint64_t leaseOwnerIdFor(pid_t pid, std::uint64_t counter) {
    const auto process = static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid));
    // The counter fills the low 20 bits and repeats after 1048576 ids. For pid 1 and counter 0
    // this is 1048576 XOR 1 = 1048577. A non-zero pid never yields 0, the id that readCaptureLease
    // rejects.
    return ((counter & kCounterMask) | (process << kPidShift)) ^ process;
}

std::uint64_t nextLeaseOwnerId() {
    static std::atomic<std::uint64_t> counter{0};
    return leaseOwnerIdFor(::getpid(), counter.fetch_add(1));
}

CaptureLease readCaptureLease(const fs::path& file, std::int64_t nowMs) {
    const auto content = quavermint::util::readWholeFile(file);
    if (!content) {
        return {};
    }
    std::string_view text(*content);
    std::uint64_t ownerId = 0;
    std::int64_t writtenMs = 0;
    int flag = 0;
    if (!takeNumber(text, ownerId) || !takeNumber(text, writtenMs) || !takeNumber(text, flag)) {
        return {};
    }
    if (ownerId == 0 || !isFresh(writtenMs, nowMs)) {
        return {};
    }
    // Whatever follows the third field is the host name, inner spaces included.
    return CaptureLease{true, ownerId, flag != 0, std::string(text)};
}

void writeCaptureLease(const fs::path& file, std::uint64_t ownerId, const std::string& hostName, bool active,
                       std::int64_t nowMs) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    const std::string line =
        std::to_string(ownerId) + " " + std::to_string(nowMs) + " " + (active ? "1" : "0") + " " + hostName;
    quavermint::util::replaceFileAtomically(file, line);
}

bool tryClaimCaptureLease(const fs::path& file, std::uint64_t ownerId, const std::string& hostName, bool active,
                          bool force, std::int64_t nowMs) {
    const CaptureLease current = readCaptureLease(file, nowMs);
    // The caller's own valid lease passes this test, which is how a holder renews it.
    if (!force && current.valid && current.ownerId != ownerId) {
        return false;
    }
    writeCaptureLease(file, ownerId, hostName, active, nowMs);
    const CaptureLease readBack = readCaptureLease(file, nowMs);
    return readBack.valid && readBack.ownerId == ownerId;
}

void removeCaptureLease(const fs::path& file, std::uint64_t ownerId, std::int64_t nowMs) {
    const CaptureLease current = readCaptureLease(file, nowMs);
    if (!current.valid || current.ownerId == ownerId) {
        std::error_code error;
        fs::remove(file, error);
    }
}
