#pragma once

#include "service/engine/PermissionProbeTools.h"
#include "platform/hal/ISoundServer.h"
#include "platform/system/AudioCaptureAuthorizer.h"

#include <functional>
#include <memory>
#include <mutex>

namespace quavermint {

// The permission probe's tone and system-mix measurement played on the real sound server through
// the capture authoriser. The server is asked for on first use (the service may start before the
// sound server does); while there is none, no tone starts and every measurement is undecided.
class AuthorizerProbeTools final : public PermissionProbeTools {
public:
    // Throws hal::SoundServerUnavailable while there is no sound server.
    using ServerSource = std::function<std::shared_ptr<hal::ISoundServer>()>;

    // `options` carries the measurement's clock and waits (defaults: steady_clock, a real sleep).
    explicit AuthorizerProbeTools(ServerSource server, AudioCaptureAuthorizer::Options options = {});

    bool startProbeTone(double seconds) override;
    void stopProbeTone() override;
    double probeToneSecondsPlayed() override;
    int measureSystemMixPermission(double seconds, std::stop_token stop) override;

private:
    // The authoriser, made on first use; null while there is no sound server.
    AudioCaptureAuthorizer* authorizer();

    ServerSource serverSource;
    const AudioCaptureAuthorizer::Options options;

    std::mutex mutex; // guards the creation of `server` and `made`
    std::shared_ptr<hal::ISoundServer> server; // outlives `made`
    std::unique_ptr<AudioCaptureAuthorizer> made;
};

} // namespace quavermint
