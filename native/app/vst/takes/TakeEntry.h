#pragma once

#include "app/vst/analysis/TakeInfo.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quavermint {

// One finished take of a plug-in instance.
struct TakeEntry {
    std::int32_t id = 0;              // the editor shows it after "Take "
    std::filesystem::path file;
    double lengthSeconds = 0.0;
    bool draggedOut = false;          // dragged into the workstation or a file manager
    bool saved = false;               // a copy was saved elsewhere
    bool listed = true;               // shown in the list; "Clear list" clears it
    TakeInfo info;
    double autoEndedAtSeconds = -1.0; // ended because the host's audio did not come back; -1 when not
    double gapBridgedAtSeconds = -1.0; // last host reset bridged with silence; -1 when none
    std::string displayName;          // the user's name for it; empty shows the file name

    bool used() const { return draggedOut || saved; }
};

} // namespace quavermint
