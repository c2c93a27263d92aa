/*
 * Builds tap descriptions. The four static factories hand their arguments to one local helper,
 * which fills the fields, adds a fresh UUID and derives the exclusive flag from the kind. Name,
 * privacy and mute behaviour keep their defaults until the caller sets them.
 */
#include "platform/hal/TapDescription.h"

#include <cstdio>
#include <random>
#include <utility>

namespace quavermint::hal {

namespace {
TapDescription describe(TapKind kind, std::vector<ObjectId> processes, std::string deviceUid, std::uint32_t stream)
{
    TapDescription description;
    description.kind = kind;
    description.processes = std::move(processes);
    description.deviceUid = std::move(deviceUid);
    description.stream = stream;
    description.uuid = makeUuid();
    // Derived here so that flag and kind agree: deviceStreamExcluding gives true,
    // stereoMixdownOfProcesses false.
    description.exclusive = kind == TapKind::stereoGlobalExcluding || kind == TapKind::deviceStreamExcluding;
    return description;
}
} // namespace

TapDescription TapDescription::stereoGlobalExcluding(std::vector<ObjectId> excluded)
{
    return describe(TapKind::stereoGlobalExcluding, std::move(excluded), {}, 0);
}

TapDescription TapDescription::deviceStreamExcluding(std::vector<ObjectId> excluded, std::string deviceUid,
                                                     std::uint32_t stream)
{
    return describe(TapKind::deviceStreamExcluding, std::move(excluded), std::move(deviceUid), stream);
}

TapDescription TapDescription::deviceStreamOfProcesses(std::vector<ObjectId> processes, std::string deviceUid,
                                                       std::uint32_t stream)
{
    return describe(TapKind::deviceStreamOfProcesses, std::move(processes), std::move(deviceUid), stream);
}

TapDescription TapDescription::stereoMixdownOfProcesses(std::vector<ObjectId> processes)
{
    return describe(TapKind::stereoMixdownOfProcesses, std::move(processes), {}, 0);
}

std::string makeUuid()
{
    // One generator per thread, seeded on that thread's first call, so concurrent callers need no
    // lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t high = generator();
    std::uint64_t low = generator();
    // Replaces bits 12 to 15, the first digit of the third group: 0xABCD becomes 0x4BCD.
    high = (high & ~0xF000ull) | 0x4000ull;                 // version 4
    // Forces the top two bits to 10, so the fourth group starts with 8, 9, A or B: 0xFFFF becomes
    // 0xBFFF.
    low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);  // RFC 4122 variant
    // 32 digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

} // namespace quavermint::hal
