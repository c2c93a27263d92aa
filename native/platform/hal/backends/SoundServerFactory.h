#pragma once

#include "platform/hal/ISoundServer.h"
#include "platform/hal/SoundServerUnavailable.h"

#include <memory>
#include <string>

namespace quavermint::hal {

// The environment variable that chooses the backend of a process: "pulse" (the default) or
// "sim:<scenario file>" (see platform/hal/sim/SimScenario.h).
inline constexpr const char* kAudioBackendVariable = "QUAVERMINT_AUDIO_BACKEND";

// Opens the backend `spec` names ("pulse" or "sim:<file>"). Blocks while it connects.
// Throws SoundServerUnavailable for an unknown name, a bad scenario or a server it cannot reach.
std::shared_ptr<ISoundServer> openSoundServer(const std::string& spec);

// The process's one server, chosen by QUAVERMINT_AUDIO_BACKEND when first asked for and kept
// until the process ends. Any thread; the first call blocks while the backend connects.
// Throws SoundServerUnavailable as openSoundServer (and tries again on the next call).
std::shared_ptr<ISoundServer> processSoundServer();

// The process's server when it is already open; null while it was never opened or another thread is
// opening it. Never connects and never waits: for the message thread, which must not wait for a
// server that does not answer. (The server itself, once open, answers reads from its own copy of
// the server's state and reconnects on a thread of its own.)
std::shared_ptr<ISoundServer> processSoundServerIfOpen();

} // namespace quavermint::hal
