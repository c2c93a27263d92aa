#pragma once

// Fixed values of the control protocol that are not part of a record.
#include "core/util/MachineNames.h"

#include <cstddef>
#include <cstdint>

namespace quavermint::ipc {

// The product version carried by ClientHello and its reply (the same for every deliverable).
inline constexpr std::uint32_t kProductVersionMajor = 1;
inline constexpr std::uint32_t kProductVersionMinor = 3;
inline constexpr std::uint32_t kProductVersionPatch = 0;

// When this variable is exactly "0" the XPC path is off in clients and service.
inline constexpr const char* kXpcFallbackEnv = "QUAVERMINT_XPC_FALLBACK";

// The whole shared audio ring: a 256-byte header and 786,432 bytes of samples. A ring handed over
// with a StartCapture reply must be at least this big.
inline constexpr std::size_t kSharedRingBytes = 786688;

// How long a client waits for the reply to its request.
inline constexpr int kReplyTimeoutMs = 500;
// How long a client keeps a connection whose service owes it a reply (it was paused or stalled)
// before it drops the connection to get back in step.
inline constexpr int kLateReplyPatienceMs = 60000;

} // namespace quavermint::ipc
