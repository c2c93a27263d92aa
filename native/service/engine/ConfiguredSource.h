#pragma once

#include "core/ipc/Payloads.h"

#include <cstdint>
#include <map>
#include <vector>

namespace quavermint {

// What the last SetCaptureSource said: the source a client that names none (the virtual device)
// gets. Plain record; the handlers keep one for the life of the service.
struct ConfiguredSource {
    bool chosen = false;
    bool input = false;
    std::vector<std::uint32_t> pids;     // in received order, no zeros
    std::map<std::uint32_t, float> gains; // per pid, 0..1 (a later duplicate wins)

    friend bool operator==(const ConfiguredSource&, const ConfiguredSource&) = default;
};

// The source a SetCaptureSource payload describes: pids and gains only for mode 1, at most 16 of
// them; gain = 1 - min(attenuation, 1000) / 1000. The sender's `changed` flag is not read.
ConfiguredSource configuredSourceFrom(const ipc::SetCaptureSourcePayload& payload);

// "input", "chosen" or "system".
const char* configuredSourceName(const ConfiguredSource& source);

} // namespace quavermint
