/*
 * Looks up xdg-open on each call and starts it detached, with the target as its single argument;
 * the result reports the start, not the opening.
 */
#include "app/tray/panel/DesktopOpen.h"

#include "core/log/Log.h"
#include "platform/os/DetachedProgram.h"

namespace quavermint::tray {

bool openWithDesktop(const std::string& folderOrUrl) {
    const auto program = os::findProgram("xdg-open");
    if (!program) {
        QM_LOG_WARN("Panel: xdg-open is not installed, cannot open {}", folderOrUrl);
        return false;
    }
    return os::startDetached(*program, {folderOrUrl});
}

} // namespace quavermint::tray
