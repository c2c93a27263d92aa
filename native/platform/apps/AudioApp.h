#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint {

// One application the user could capture, as the source picker shows it.
struct AudioApp {
    // The key the rest of the system stores for a chosen application: the bundle identifier
    // (on Linux the desktop entry id or Flatpak id, or what the sound server reports), else the
    // process name. Never empty in a list.
    std::string bundleId;
    std::string name;                  // display name
    std::int32_t pid = 0;              // the application's process (never a folded helper's)
    bool playing = false;              // it or one of its helpers produces output now
    std::vector<std::uint8_t> iconPng; // 32 x 32 PNG; empty unless asked for, or when it has none
};

} // namespace quavermint
