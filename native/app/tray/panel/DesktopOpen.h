#pragma once

#include <string>

// Hands a folder or an address to the desktop (xdg-open), started from an argument vector and
// never through a shell. False when xdg-open is missing or could not be started.
namespace quavermint::tray {

bool openWithDesktop(const std::string& folderOrUrl);

} // namespace quavermint::tray
