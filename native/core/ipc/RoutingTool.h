#pragma once

// Bits naming other vendors' audio-routing tools seen running (`StartCaptureReplyPayload::routingTools`
// and the application's own process snapshot use the same values).
#include <cstdint>

namespace quavermint::ipc {

namespace RoutingTool {
inline constexpr std::uint32_t SoundSource = 0x1;
inline constexpr std::uint32_t AudioHijack = 0x2;
inline constexpr std::uint32_t Loopback = 0x4;
inline constexpr std::uint32_t Farrago = 0x8;
inline constexpr std::uint32_t Piezo = 0x10;
inline constexpr std::uint32_t Airfoil = 0x20;
// Some process re-plays system audio but belongs to none of the tools above.
inline constexpr std::uint32_t UnknownReplayer = 0x80000000u;
} // namespace RoutingTool

} // namespace quavermint::ipc
