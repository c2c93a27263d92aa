#pragma once

// Adjustments of the menu-bar icon's image after the tray icon has set it: keep its own colours,
// fix its displayed size. The status item is passed untyped so that callers need no platform
// headers.
namespace quavermint::trayicon_mac {

// Keeps the image in its own colours (the red of a recording) instead of a tinted template.
void markImageNonTemplate(void* statusItem);
// Shows the image at `points` x `points` (the icon uses 22) without changing its pixels.
void setImagePointSize(void* statusItem, int points);

} // namespace quavermint::trayicon_mac
