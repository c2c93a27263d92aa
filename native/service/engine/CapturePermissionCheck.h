#pragma once

#include "platform/capture/SystemAudioServices.h"

#include <string>

namespace quavermint {

// The pipeline builders' gate before a system-audio capture: asks the sound server whether this
// process may tap other processes' audio (AudioCaptureAuthorizer::checkAndRequestPermission) and
// throws PermissionError with `deniedText` when it may not. Main thread of the service; blocks
// for one tap creation on the sound server.
void requireCapturePermission(const SystemAudioServices& services, const std::string& deniedText);

} // namespace quavermint
