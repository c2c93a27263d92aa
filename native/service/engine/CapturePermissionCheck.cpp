/*
 * Turns the authoriser's answer into a plain return or an exception: kTapCreated alone passes, and
 * every other result throws PermissionError with the caller's text.
 */
#include "service/engine/CapturePermissionCheck.h"

#include "core/pipeline/QuavermintError.h"
#include "platform/system/AudioCaptureAuthorizer.h"

namespace quavermint {

void requireCapturePermission(const SystemAudioServices& services, const std::string& deniedText)
{
    AudioCaptureAuthorizer authorizer(*services.server);
    if (authorizer.checkAndRequestPermission() != AudioCaptureAuthorizer::kTapCreated) {
        throw PermissionError(deniedText);
    }
}

} // namespace quavermint
