#pragma once

// The per-device "pair-" marker in the diagnostics folder: "1" when the exact output pair was
// proven on a device and channel count, "0" when it was not. The service writes it; the
// application's settings pane reads it.

#include <cstdint>
#include <string>
#include <string_view>

namespace quavermint {

// 64-bit FNV-1a over `bytes`, started from 0x14650FB0739D0383 (the files already on users' disks
// were named with this basis, so it must not change).
std::uint64_t diagPairHash(std::string_view bytes);

// HOME + "/Library/Application Support/Quavermint/diag/pair-<16 hex digits>", the digits being
// diagPairHash of "<deviceUid>/<channels>". Empty when HOME is not set.
std::string diagPairPath(const std::string& deviceUid, std::uint32_t channels);

} // namespace quavermint
