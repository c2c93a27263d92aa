/*
 * Turns a permission verdict into fixed text; the default case also takes values outside the enum.
 */
#include "app/tray/permission/AudioCapturePermission.h"

namespace quavermint {

const char* describe(AudioCapturePermission permission)
{
    switch (permission) {
    case AudioCapturePermission::granted:
        return "granted";
    case AudioCapturePermission::denied:
        return "denied";
    default:
        return "inconclusive";
    }
}

} // namespace quavermint
