/*
 * Makes the capture authoriser when a call first needs it and passes the probe's calls on to it.
 * Every call goes through authorizer(), which returns null while there is no server; a failure is
 * not remembered, so the next call asks the source again.
 */
#include "service/engine/AuthorizerProbeTools.h"

#include "core/log/Log.h"

#include <exception>
#include <utility>

namespace quavermint {

AuthorizerProbeTools::AuthorizerProbeTools(ServerSource server, AudioCaptureAuthorizer::Options options)
    : serverSource(std::move(server)), options(std::move(options))
{
}

AudioCaptureAuthorizer* AuthorizerProbeTools::authorizer()
{
    // Held only while the authoriser is looked up or made. The calls on it run unlocked, so
    // stopProbeTone() need not wait for a measurement to finish.
    std::lock_guard lock(mutex);
    if (!made) {
        try {
            server = serverSource();
        } catch (const std::exception& e) {
            QM_LOG_WARN("Permission: no sound server for the probe ({})", e.what());
            return nullptr;
        }
        if (!server) {
            return nullptr;
        }
        made = std::make_unique<AudioCaptureAuthorizer>(*server, options);
    }
    return made.get();
}

bool AuthorizerProbeTools::startProbeTone(double seconds)
{
    AudioCaptureAuthorizer* tools = authorizer();
    return tools != nullptr && tools->startProbeTone(seconds);
}

void AuthorizerProbeTools::stopProbeTone()
{
    if (AudioCaptureAuthorizer* tools = authorizer()) {
        tools->stopProbeTone();
    }
}

double AuthorizerProbeTools::probeToneSecondsPlayed()
{
    AudioCaptureAuthorizer* tools = authorizer();
    return tools != nullptr ? tools->probeToneSecondsPlayed() : 0.0;
}

int AuthorizerProbeTools::measureSystemMixPermission(double seconds, std::stop_token stop)
{
    AudioCaptureAuthorizer* tools = authorizer();
    if (tools == nullptr) {
        // Without a server nothing was measured, which must not read as a refusal.
        return static_cast<int>(AudioCaptureAuthorizer::Verdict::undecided);
    }
    return static_cast<int>(tools->measureSystemMixPermission(seconds, std::move(stop)));
}

} // namespace quavermint
