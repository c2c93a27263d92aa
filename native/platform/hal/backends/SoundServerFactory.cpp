/*
 * Opens a sound server backend from a text spec and keeps one server for the whole process. The
 * first successful processSoundServer call takes the spec from the environment, opens it through
 * openSoundServer under a mutex and stores the result, which later calls share.
 * processSoundServerIfOpen reads the same state without waiting for that mutex.
 */
#include "platform/hal/backends/SoundServerFactory.h"

#include "core/log/Log.h"
#include "platform/hal/sim/SimScenario.h"

#if QUAVERMINT_HAVE_PULSE_BACKEND
#include "platform/hal/pulse/PulseSoundServer.h"
#endif

#include <cstdlib>
#include <mutex>

namespace quavermint::hal {

namespace {
constexpr const char* kSimPrefix = "sim:";

std::shared_ptr<ISoundServer> openPulse()
{
#if QUAVERMINT_HAVE_PULSE_BACKEND
    return pulse::openPulseSoundServer();
#else
    throw SoundServerUnavailable(std::string(kAudioBackendVariable)
                                 + ": the PulseAudio backend is not part of this build");
#endif
}
} // namespace

std::shared_ptr<ISoundServer> openSoundServer(const std::string& spec)
{
    if (spec == "pulse") {
        return openPulse();
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "sim:a.txt" leaves the path "a.txt".
    if (spec.rfind(kSimPrefix, 0) == 0) {
        const std::string path = spec.substr(std::char_traits<char>::length(kSimPrefix));
        if (path.empty()) {
            throw SoundServerUnavailable(std::string(kAudioBackendVariable) + ": \"sim:\" needs a scenario file");
        }
        // Scenario errors are rethrown as SoundServerUnavailable, so callers handle one type for
        // either backend.
        try {
            return std::shared_ptr<ISoundServer>(sim::loadScenarioFile(path));
        } catch (const sim::SimScenarioError& e) {
            throw SoundServerUnavailable(std::string(kAudioBackendVariable) + ": " + e.what());
        }
    }
    throw SoundServerUnavailable(std::string(kAudioBackendVariable) + ": unknown backend \"" + spec
                                 + "\" (use \"pulse\" or \"sim:<scenario file>\")");
}

namespace {
struct ProcessServer {
    std::mutex mutex;                     // held while the server is opened
    std::shared_ptr<ISoundServer> server; // once opened
};

ProcessServer& processServer()
{
    static ProcessServer instance;
    return instance;
}
} // namespace

std::shared_ptr<ISoundServer> processSoundServerIfOpen()
{
    ProcessServer& process = processServer();
    // processSoundServer holds this mutex while it connects, so a failed try returns null at once.
    std::unique_lock lock(process.mutex, std::try_to_lock);
    return lock.owns_lock() ? process.server : nullptr;
}

std::shared_ptr<ISoundServer> processSoundServer()
{
    ProcessServer& process = processServer();
    std::lock_guard lock(process.mutex);
    auto& server = process.server;
    if (!server) {
        const char* value = std::getenv(kAudioBackendVariable);
        // An empty variable counts as unset: both choose "pulse".
        const std::string spec = value != nullptr && *value != '\0' ? value : "pulse";
        // If this throws, server stays null and the lock is released, so the next call reads the
        // variable again and retries.
        server = openSoundServer(spec);
        QM_LOG_INFO("Sound server: using the {} backend", server->backendName());
    }
    return server;
}

} // namespace quavermint::hal
