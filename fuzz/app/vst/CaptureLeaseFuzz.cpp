// The plug-in's capture lease (".vst-capture-lease"), shared by every instance of the user in every
// host and rewritten by whichever holds it. Whatever the file holds, reading it never fails hard.
// A lease it takes as valid names a non-zero owner and survives a write and a read. Claiming and
// removing over that file keep their promises: another owner's valid lease is never taken without
// force nor deleted, and a claim that succeeds leaves the claimer's lease in the file.
#include "app/vst/CaptureLease.h"

#include "common/ScratchFolder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace {

using quavermint::fuzz::ScratchFolder;

// The time of every read: the seeds and the dictionary carry leases written about then.
constexpr std::int64_t kNowMs = 1800000000000;
constexpr std::uint64_t kClaimer = 0x5A5A5A5Aull; // never 0: an owner id of a real instance

bool sameLease(const CaptureLease& a, const CaptureLease& b) {
    return a.valid == b.valid && a.ownerId == b.ownerId && a.active == b.active && a.hostName == b.hostName;
}

void checkClaim(const std::filesystem::path& file, std::string_view bytes, const CaptureLease& held, bool force) {
    ScratchFolder::write(file, bytes);
    const bool claimed = tryClaimCaptureLease(file, kClaimer, "fuzz host", true, force, kNowMs);
    const bool heldByAnother = held.valid && held.ownerId != kClaimer;
    if (claimed == (heldByAnother && !force)) {
        __builtin_trap();
    }
    const CaptureLease after = readCaptureLease(file, kNowMs);
    if (claimed ? (!after.valid || after.ownerId != kClaimer || after.hostName != "fuzz host")
                : !sameLease(after, held)) {
        __builtin_trap();
    }
}

void checkRemove(const std::filesystem::path& file, std::string_view bytes, const CaptureLease& held) {
    ScratchFolder::write(file, bytes);
    removeCaptureLease(file, kClaimer, kNowMs);
    const bool kept = std::filesystem::exists(file);
    if (kept != (held.valid && held.ownerId != kClaimer)) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = captureLeasePath(ScratchFolder::path());
    ScratchFolder::write(file, bytes);
    const CaptureLease lease = readCaptureLease(file, kNowMs);
    if (lease.valid) {
        if (lease.ownerId == 0) {
            __builtin_trap();
        }
        const std::filesystem::path copy = ScratchFolder::path() / "lease-written";
        writeCaptureLease(copy, lease.ownerId, lease.hostName, lease.active, kNowMs);
        if (!sameLease(readCaptureLease(copy, kNowMs), lease)) {
            __builtin_trap();
        }
    } else if (lease.ownerId != 0 || lease.active || !lease.hostName.empty()) {
        __builtin_trap(); // no lease carries nothing of the file
    }
    checkClaim(file, bytes, lease, false);
    checkClaim(file, bytes, lease, true);
    checkRemove(file, bytes, lease);
    return 0;
}
