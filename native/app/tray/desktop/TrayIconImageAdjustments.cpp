#include "app/tray/desktop/TrayIconImageAdjustments.h"

namespace quavermint::trayicon_mac {

// Nothing to adjust on Linux: trays draw the pixmaps we hand them in their own colours and scale
// them to the panel themselves; only macOS tints status images as templates and sizes them in points.
void markImageNonTemplate(void*) {}
void setImagePointSize(void*, int) {}

} // namespace quavermint::trayicon_mac
