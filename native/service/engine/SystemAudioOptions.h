#pragma once

#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include <cstdint>
#include <vector>

namespace quavermint {

// Sets what a capture request asks of the system-audio source before its config: the exclude
// list (only when it names any process), level compensation, and the chosen applications with
// their gains in chosen mode. Process ids arrive as the protocol's unsigned numbers.
void applySystemAudioOptions(SystemAudioSourceCoreTaps& source, const std::vector<std::uint32_t>& excludePids,
                             bool levelCompensation, bool chosenMode, const std::vector<std::uint32_t>& chosenPids,
                             const std::vector<float>& chosenGains);

// The source's process ids back in the protocol's unsigned form.
std::vector<std::uint32_t> toProtocolPids(const std::vector<std::int32_t>& pids);

} // namespace quavermint
