#pragma once

// The panel's warning text about other vendors' audio-routing tools that re-play what we record.
#include "platform/apps/AudioProcessSnapshot.h"

#include <string>

namespace quavermint {

// The names of the routing-tool bits set in `snapshot`, in the order SoundSource, Audio Hijack,
// Piezo, Loopback, Airfoil, Farrago, joined with ", "; when none is named but some process re-plays
// system audio, "a Rogue Amoeba audio tool"; else empty.
std::string conflictingToolsText(const AudioProcessSnapshot& snapshot);

} // namespace quavermint
