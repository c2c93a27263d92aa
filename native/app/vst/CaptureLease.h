#pragma once

// The capture lease: which plug-in instance of the user may play and record the capture. One small
// file in the application-support folder, shared by every instance in every host; the holder
// rewrites it about once a second and it goes stale 3 seconds after its last rewrite.
//
// The file holds one line without a line end: the owner id, the time of the last write in
// milliseconds since the Unix epoch, the flag "1" while the holder is in active use (else "0") and
// the holder's host name, separated by single spaces (the name may hold spaces itself). It is
// replaced through a unique temporary sibling and a rename, so a reader never sees half a lease.
//
// Every file error is ignored: an unreadable file is no lease, a failed write makes a claim fail on
// read-back. There is no file lock: of two instances that claim at once, the one whose rename lands
// last holds the lease. Any thread; blocks on the file system; never throws.
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

struct CaptureLease {
    bool valid = false;
    std::uint64_t ownerId = 0;
    bool active = false;
    std::string hostName;
};

// A lease written this long ago or longer is stale.
inline constexpr std::int64_t kLeaseLifetimeMs = 3000;
// A time stamp this far in the future is stale too: a clock set back must not lock every other
// instance out for ever. Smaller steps count as fresh.
inline constexpr std::int64_t kLeaseFutureToleranceMs = 3000;
// The holder's name when its host is not a known workstation.
inline constexpr const char* kUnknownLeaseHost = "another DAW";

// The application-support folder joined with ".vst-capture-lease".
std::filesystem::path captureLeasePath(const std::filesystem::path& appSupportFolder);

// Milliseconds since the Unix epoch, from the wall clock.
std::int64_t leaseClockNowMs();

// ((c AND 0xFFFFF) OR (pid << 20)) XOR pid for the process-wide counter value c.
std::uint64_t leaseOwnerIdFor(pid_t pid, std::uint64_t counter);
// The next owner id of this process: leaseOwnerIdFor(getpid(), counter++) on a process-wide
// atomic counter that starts at 0.
std::uint64_t nextLeaseOwnerId();

// The lease in the file as of `nowMs`; invalid when the file is missing or unreadable, names owner
// 0, or is stale.
CaptureLease readCaptureLease(const std::filesystem::path& file, std::int64_t nowMs);

// Writes the caller's lease stamped `nowMs`, creating the folder when needed.
void writeCaptureLease(const std::filesystem::path& file, std::uint64_t ownerId, const std::string& hostName,
                       bool active, std::int64_t nowMs);

// Writes the caller's lease when `force` is set, when there is no valid lease, or when the valid
// lease is the caller's; then reads the file back. True when the read-back lease names the caller.
// Fails without writing while another owner's lease is valid (and no force).
bool tryClaimCaptureLease(const std::filesystem::path& file, std::uint64_t ownerId, const std::string& hostName,
                          bool active, bool force, std::int64_t nowMs);

// Deletes the file when it holds no valid lease or the given owner's; another holder's valid lease
// stays.
void removeCaptureLease(const std::filesystem::path& file, std::uint64_t ownerId, std::int64_t nowMs);
