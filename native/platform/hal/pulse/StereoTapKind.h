#pragma once

#include "platform/hal/TapDescription.h"

namespace quavermint::hal::pulse {

// Whether a tap of this kind records in stereo (a mixdown) rather than in the sources' own layout.
inline bool isStereoKind(TapKind kind)
{
    return kind == TapKind::stereoGlobalExcluding || kind == TapKind::stereoMixdownOfProcesses;
}

} // namespace quavermint::hal::pulse
